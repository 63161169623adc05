# The Windows program: statically linked, with a manifest that makes the ANSI code page
enable_language(RC)
# UTF-8 (names and arguments as the POSIX build has them) and asks for no elevation.
set(TAMIX_WINDOWS_LINK -static -static-libgcc -static-libstdc++)
target_link_options(tamix PRIVATE ${TAMIX_WINDOWS_LINK})
target_sources(tamix PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tamix.rc)
