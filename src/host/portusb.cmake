# The host's USB port: the framing bound to an instrument through a stream of the USB layer.
target_sources(fenwix PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PortUSB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortUSBEvent.cpp
)
