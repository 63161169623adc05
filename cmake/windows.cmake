# The Windows program: statically linked, with a manifest that makes the ANSI code page
enable_language(RC)
# UTF-8 (names and arguments as the POSIX build has them) and asks for no elevation.
set(TAMIX_WINDOWS_LINK -static -static-libgcc -static-libstdc++)
target_link_options(tamix PRIVATE ${TAMIX_WINDOWS_LINK})
target_sources(tamix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tamix.rc)

# The unit tests run under wine too. These files test what only POSIX has, through its own
# calls (mkdtemp, setenv, utimensat, pipe, symlink and link); the CLI tests cover the same
# facilities of the Windows program, so they are left out of its unit-test build.
if(TARGET tamix_tests)
  set(TAMIX_POSIX_ONLY_UNIT_TESTS
      src/code/obsolete_files_test.cpp    # symbolic and hard links
      src/decode/index_info_test.cpp      # mkdtemp
      src/util/file_stamp_test.cpp        # setenv TZ, utimensat
      src/util/input_files_test.cpp       # symbolic links
      src/util/overwrite_query_test.cpp)  # a pipe as standard input
  get_target_property(TAMIX_WINDOWS_UNIT_TESTS tamix_tests SOURCES)
  foreach(test_file ${TAMIX_POSIX_ONLY_UNIT_TESTS})
    list(FILTER TAMIX_WINDOWS_UNIT_TESTS EXCLUDE REGEX "${test_file}$")
  endforeach()
  set_property(TARGET tamix_tests PROPERTY SOURCES ${TAMIX_WINDOWS_UNIT_TESTS})
  target_link_options(tamix_tests PRIVATE ${TAMIX_WINDOWS_LINK})
endif()
