# Link with LLVM's lld where the compiler can: the sanitized test programs
# link two to three times faster than with the default linker, and there are
# over a hundred of them. -DVEK_LINKER=default keeps the system's linker.
set(VEK_LINKER lld CACHE STRING "Linker passed as -fuse-ld (\"default\": the compiler's own)")
if(NOT VEK_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=${VEK_LINKER} VEK_LINKER_WORKS)
  if(VEK_LINKER_WORKS)
    add_link_options(-fuse-ld=${VEK_LINKER})
  else()
    message(STATUS "Linker ${VEK_LINKER} not usable; linking with the default")
  endif()
endif()
