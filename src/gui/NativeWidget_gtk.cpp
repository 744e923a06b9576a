#include "gui/NativeWidget.h"

#include <gtk/gtk.h>

#include <wx/fontutil.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/window.h>

namespace NativeWidget {

void SetAccessibleName(wxWindow& window, const wxString& name)
{
    GtkWidget* widget = window.GetHandle();
    if (widget == nullptr)
        return;
    // The accessible belongs to the widget; the name is copied.
    atk_object_set_name(gtk_widget_get_accessible(widget), name.utf8_str());
}

void SetAlertRole(wxWindow& dialog)
{
    GtkWidget* widget = dialog.GetHandle();
    if (widget == nullptr)
        return;
    // The role GTK's own message dialog gives itself.
    atk_object_set_role(gtk_widget_get_accessible(widget), ATK_ROLE_ALERT);
}

void WrapToWidth(wxStaticText& text, int width)
{
    GtkWidget* widget = text.GetHandle();
    if (widget == nullptr)
        return;
    // wxGTK's labels wrap at their allocated width already; a word longer than the line (a
    // path, say) breaks too.
    GtkLabel* label = GTK_LABEL(widget);
    gtk_label_set_line_wrap(label, TRUE);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    // The height the label needs at that width, measured as the label lays its text out (its
    // font, the same wrapping). wxWidgets asks the label for its size without wrapping.
    GtkBorder padding{};
    GtkStyleContext* style = gtk_widget_get_style_context(widget);
    gtk_style_context_get_padding(style, gtk_style_context_get_state(style), &padding);
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, gtk_label_get_text(label));
    // The label's own font (a bold or larger one is given through a style the widget takes up
    // only when it is next drawn).
    // The font is kept while the layout is measured: the description belongs to it.
    const wxFont font = text.GetFont();
    if (const wxNativeFontInfo* info = font.GetNativeFontInfo())
        pango_layout_set_font_description(layout, info->description);
    pango_layout_set_width(layout, (width - padding.left - padding.right) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    int height = 0;
    pango_layout_get_pixel_size(layout, nullptr, &height);
    g_object_unref(layout);
    text.SetMinSize(wxSize(width, height + padding.top + padding.bottom));
}

void SetBarHeight(wxGauge& gauge, int height)
{
    GtkWidget* widget = gauge.GetHandle();
    if (widget == nullptr || !GTK_IS_PROGRESS_BAR(widget))
        return;
    // Above the theme's own rules, for this widget only; the context keeps the provider.
    GtkCssProvider* provider = gtk_css_provider_new();
    const wxString css =
        wxString::Format("progressbar trough, progressbar progress { min-height: %dpx; }", height);
    gtk_css_provider_load_from_data(provider, css.utf8_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    g_object_unref(provider);
}

}  // namespace NativeWidget
