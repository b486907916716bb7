# glslang's HLSL front end and SPIR-V tools as static archives, for the
# Direct3D 11 layer's shader compiler: VEK_GLSLANG_LIBS, to link inside
# -Wl,--start-group ... -Wl,--end-group. Debian's glslang config file needs
# the tools package, so the archives are found by name.
set(VEK_GLSLANG_LIBS)
foreach(lib glslang-default-resource-limits SPIRV glslang MachineIndependent HLSL
            OSDependent GenericCodeGen OGLCompiler SPIRV-Tools-opt SPIRV-Tools)
  find_library(GLSLANG_${lib} NAMES lib${lib}.a REQUIRED)
  list(APPEND VEK_GLSLANG_LIBS ${GLSLANG_${lib}})
endforeach()
