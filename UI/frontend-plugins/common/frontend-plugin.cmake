# The program's properties view and the widgets it needs, compiled into a
# front-end plug-in the way ui-tools carries them.
set(VEK_FRONTEND_WIDGET_SOURCES
  ${CMAKE_SOURCE_DIR}/UI/frontend-plugins/ui-tools/program-texts.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/properties-view.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/properties-view-editors.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/frame-rate-editor.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/buttons.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/text-widgets.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/slider-ignorewheel.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/scroll-areas.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/editable-list.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/editable-item-dialog.cpp
  ${CMAKE_SOURCE_DIR}/UI/widgets/qt-wrappers.cpp)

# Settings of a front-end plug-in; with tests it is kept out of the
# runnable tree in tests/frontend-modules/<folder>, which only its own tests'
# main window loads.
function(vek_frontend_plugin target folder)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/UI
    ${CMAKE_SOURCE_DIR}/UI/frontend-plugins/ui-tools
    ${CMAKE_SOURCE_DIR}/UI/frontend-plugins/common)
  target_compile_definitions(${target} PRIVATE VEK_WIDGETS_PLUGIN_COPY)
  if(VEK_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  add_dependencies(${target} vek-data)
  if(VEK_BUILD_TESTS)
    set_target_properties(${target} PROPERTIES
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/frontend-modules/${folder}
      INSTALL_RPATH "${VEK_RUNDIR}/lib")
  endif()
endfunction()
