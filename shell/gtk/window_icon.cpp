// The embedded icon set on a GTK window.
#include "window_icon.hpp"

namespace shell {

// Decodes each embedded PNG with its own pixbuf loader and sets all images that decoded as the
// window's icon list; an image whose write or close fails is skipped, and the rest still count.
void set_embedded_window_icons(GtkWindow* window) {
  GList* pixbufs = nullptr;
  for (const std::string_view png : window_icon_pngs()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader == nullptr) return;
    const bool written =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (written && closed) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
        pixbufs = g_list_append(pixbufs, g_object_ref(pixbuf));
    }
    g_object_unref(loader);
  }
  // With no image decoded, the window keeps the icons it had.
  if (pixbufs != nullptr) gtk_window_set_icon_list(window, pixbufs);
  // The window holds its own references, so the list and the references taken for it are dropped
  // here.
  g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace shell
