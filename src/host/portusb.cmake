# The host's USB port: the framing bound to an instrument through a stream of the USB layer.
# It needs the USB manager, which joins `fenwix` once the driver library exists.
if(TARGET driver)
  target_sources(fenwix PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/PortUSB.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PortUSBEvent.cpp
  )
endif()
