/*
 * Registers the panel class by name; its event table adds nothing.
 */
#include "gui/myXRCPanel.h"

wxIMPLEMENT_DYNAMIC_CLASS(myXRCPanel, wxPanel);

wxBEGIN_EVENT_TABLE(myXRCPanel, wxPanel)
wxEND_EVENT_TABLE()
