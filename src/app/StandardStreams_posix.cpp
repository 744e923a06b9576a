#include "app/StandardStreams.h"

namespace ToolApp {

// The streams write bytes as they are given, and terminals here read UTF-8.
void PrepareStandardStreams() {}

}  // namespace ToolApp
