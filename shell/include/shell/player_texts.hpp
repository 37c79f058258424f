// What the player reads in the shell's own message boxes, the same words on both systems: what
// happened, and what the player can do about it.
#pragma once

namespace shell::texts {

// The title of every message box: the window's own.
inline constexpr const char* title = "Tolvaren";

// The window's page kept failing, or the web view's engine went away, while the window was open.
inline constexpr const char* window_lost =
    "A janela do launcher parou de funcionar e não pôde ser recuperada. O launcher vai fechar. Abra-o de novo.";

// The page's own document could not be loaded.
inline constexpr const char* page_not_loaded =
    "Não foi possível carregar a página do launcher. O launcher vai fechar. Reinstale-o e tente de novo.";

// Windows: the web view's loader is not beside the executable.
inline constexpr const char* loader_missing =
    "Não foi possível abrir o launcher: o arquivo WebView2Loader.dll não está na pasta do launcher. "
    "Reinstale o launcher.";

// Windows: the web view's runtime is not installed, or does not start.
inline constexpr const char* runtime_missing =
    "Não foi possível abrir o launcher: o Microsoft Edge WebView2 Runtime não está instalado ou não pôde ser "
    "iniciado. Instale-o e abra o launcher de novo.";

}  // namespace shell::texts
