// The plain C boundary between the program and the desktop tray module it loads at run time:
// a menu, an icon and two texts in, clicked item ids out. Both sides compile this header alone.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Bumped whenever a struct or function below changes; the loader refuses a module of another.
#define CALVORINE_TRAY_ABI 1

enum calvorine_tray_kind { CALVORINE_TRAY_ITEM = 0, CALVORINE_TRAY_SEPARATOR = 1, CALVORINE_TRAY_SUBMENU = 2 };

struct calvorine_tray_entry {
  int kind;  // a calvorine_tray_kind
  const char* id;
  const char* text;
  int enabled;
  const struct calvorine_tray_entry* children;  // a submenu's entries
  size_t child_count;
};

struct calvorine_tray_view {
  const struct calvorine_tray_entry* menu;
  size_t menu_count;
  int tone;                    // names the icon file: one per tone
  const uint8_t* rgba;         // side × side pixels, 4 bytes each
  int side;
  const char* title;           // beside the icon; empty for none
  const char* tooltip;
};

// Called on the module's own thread with the id of the item clicked.
typedef void (*calvorine_tray_click)(void* context, const char* id);

// The module's ABI number (CALVORINE_TRAY_ABI when it was built).
typedef int (*calvorine_tray_abi_fn)(void);
// Shows the item when this session offers a status-notifier host: 0, or 1 with `why` written
// (NUL-terminated, cut to `why_size`). `icon_dir` is a private folder the icons are written to.
typedef int (*calvorine_tray_open_fn)(const char* icon_dir, calvorine_tray_click on_click, void* context, char* why,
                                      size_t why_size);
// Copies the view and applies it on the module's thread; returns at once.
typedef void (*calvorine_tray_show_fn)(const struct calvorine_tray_view* view);
// Removes the item and ends the module's thread; waits for it.
typedef void (*calvorine_tray_close_fn)(void);

#ifdef __cplusplus
}
#endif
