# Telling the timers of a console process that the wall clock was set (a timerfd watched by
# the framework's event loop, wxBase). On Windows the framework's timers count system ticks:
# the watch has nothing to watch there.
find_package(wxWidgets REQUIRED COMPONENTS base)
if(WIN32)
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ClockStepListener.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/ClockStepWatch_win32.cpp)
else()
  target_sources(platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ClockStepListener.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/ClockStepWatch.cpp)
endif()
target_include_directories(platform SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(platform PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(platform PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(platform PUBLIC ${wxWidgets_LIBRARIES})
