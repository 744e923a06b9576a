# The hidden message window of the USB manager: served through wxWidgets' event queue (wxBase);
# on Windows a real hidden window, dispatched by the thread's message loop (user32).
if(WIN32)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MessageWindow_win32.cpp)
  target_link_libraries(platform PUBLIC user32)
else()
  find_package(wxWidgets REQUIRED COMPONENTS base)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/MessageWindow.cpp)
  target_include_directories(platform SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(platform PUBLIC ${wxWidgets_DEFINITIONS})
  target_compile_options(platform PUBLIC ${wxWidgets_CXX_FLAGS})
  target_link_libraries(platform PUBLIC ${wxWidgets_LIBRARIES})
endif()
