# What a distribution package of TAMIX needs besides the program: hardening flags, the
# licence as a Debian copyright file, and a compressed manual page and changelog.

# Fortified calls and immediate binding for the program; the sanitizer and fuzz builds
# instrument the same calls themselves; the ELF link options have no meaning elsewhere.
if(NOT TAMIX_SANITIZE AND NOT TAMIX_FUZZ AND NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(tamix_core PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
                                            -fstack-protector-strong)
  target_compile_options(tamix PRIVATE $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>
                                       -fstack-protector-strong)
  target_link_options(tamix PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()

set(TAMIX_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tamix)
install(FILES doc/debian/copyright DESTINATION ${TAMIX_DOC_DIR})

# Debian wants the manual page and the changelog compressed, without a time stamp; where
# there is no gzip (or on Windows) both are installed as they are.
find_program(TAMIX_GZIP gzip)
if(TAMIX_GZIP AND NOT WIN32)
  foreach(doc tamix.1 debian/changelog)
    get_filename_component(doc_name ${doc} NAME)
    set(doc_gz ${CMAKE_BINARY_DIR}/${doc_name}.gz)
    add_custom_command(OUTPUT ${doc_gz}
                       COMMAND ${TAMIX_GZIP} -9nc ${CMAKE_SOURCE_DIR}/doc/${doc} > ${doc_gz}
                       DEPENDS ${CMAKE_SOURCE_DIR}/doc/${doc})
    list(APPEND TAMIX_DOCS_GZ ${doc_gz})
  endforeach()
  add_custom_target(tamix_docs ALL DEPENDS ${TAMIX_DOCS_GZ})
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${TAMIX_DOC_DIR})
  set(TAMIX_MAN_PAGE ${CMAKE_BINARY_DIR}/tamix.1.gz)
else()
  install(FILES doc/debian/changelog DESTINATION ${TAMIX_DOC_DIR})
  set(TAMIX_MAN_PAGE doc/tamix.1)
endif()
