// Writes a PNG of the whole X screen named by DISPLAY: how scripts/run shows what the launcher
// looked like when it ran on a private X server.
//
//   screenshot <out.png>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: screenshot <out.png>\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("screenshot: no display\n", stderr);
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (pixbuf == nullptr) {
    std::fputs("screenshot: the screen cannot be read\n", stderr);
    return 1;
  }
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, argv[1], "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::fprintf(stderr, "screenshot: %s\n", error ? error->message : "cannot write the file");
    if (error) g_error_free(error);
    return 1;
  }
  return 0;
}
