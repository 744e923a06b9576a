#include "gui/ImageTransferApp.h"

wxIMPLEMENT_APP(CImageTransferApp);
