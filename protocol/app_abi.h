/* The boundary between the Lumbra program and libApp.so.
 *
 * Plain C so that the two files need agree on nothing but this header. The
 * program loads libApp.so, looks up LUMBRA_APP_START_SYMBOL and calls it once,
 * on the main (GTK) thread, with a LumbraHostApi that stays valid until the
 * process ends.
 *
 * Channel messages cross as bytes in the standard method codec
 * (toolkit/channels/channel_codec.h):
 * - A buffer is passed as pointer + length and is valid only during the call
 *   that passes it; the receiver copies what it keeps.
 * - Neither side frees memory that the other allocated. Opaque user-data
 *   pointers go back, untouched, only to the side that made them.
 * - Every message gets exactly one reply, through the reply callback that came
 *   with it, now or later, always on the main thread. A reply of length 0
 *   means that nobody implements the channel or method.
 * - Everything here is called on the main thread only.
 */
#ifndef LUMBRA_APP_ABI_H
#define LUMBRA_APP_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 2: libApp.so also defines LUMBRA_APP_WRITE_OUT_SYMBOL. */
#define LUMBRA_APP_ABI_VERSION 2u
#define LUMBRA_APP_START_SYMBOL "lumbra_app_start"
#define LUMBRA_APP_WRITE_OUT_SYMBOL "lumbra_app_write_out"

/* Delivers the reply to one message. `reply_data` is the pointer that came with
 * the message; `data` may be NULL when `size` is 0. */
typedef void (*LumbraReplyFn)(void* reply_data, const uint8_t* data, size_t size);

/* Receives one message for `channel`. The handler (or whatever it hands the
 * work to) must call `reply(reply_data, ...)` exactly once. */
typedef void (*LumbraMessageFn)(void* handler_data, const char* channel, const uint8_t* message, size_t size,
                                LumbraReplyFn reply, void* reply_data);

typedef struct LumbraMessenger {
  void* context;
  /* Sends a message to a channel that the program answers (its own channels and
   * its plugins'). `reply` is called exactly once. */
  void (*send)(void* context, const char* channel, const uint8_t* message, size_t size, LumbraReplyFn reply,
               void* reply_data);
  /* Installs the library's handler for messages that the program sends to
   * `channel` (events such as notification taps), replacing any earlier one;
   * a NULL handler removes it. `handler_data` stays the library's. */
  void (*set_handler)(void* context, const char* channel, LumbraMessageFn handler, void* handler_data);
} LumbraMessenger;

typedef struct LumbraHostApi {
  uint32_t abi_version; /* LUMBRA_APP_ABI_VERSION */
  uint32_t struct_size; /* sizeof(LumbraHostApi) as the program knows it */
  void* application;    /* GtkApplication* (an AdwApplication) */
  void* window;         /* GtkWindow*: the main window */
  void* content;        /* GtkWidget*: a vertical GtkBox below the header bar; append one
                           expanding child */
  const LumbraMessenger* messenger;
  const char* library_dir; /* directory libApp.so was loaded from (UTF-8 path) */
} LumbraHostApi;

/* Answers 0 when the library started, anything else when it could not (the
 * program then shows that it failed). */
typedef int (*LumbraAppStartFn)(const LumbraHostApi* host);

/* Called when the write-out has finished. */
typedef void (*LumbraDoneFn)(void* done_data);

/* The process is about to end (quit, window closed, a signal, the session
 * ending): the library logs `reason` (plain ASCII, for example "SIGTERM"),
 * writes its log out, and then calls `done(done_data)` exactly once, on the
 * main thread, possibly before returning. The program keeps the main context
 * running meanwhile and waits only as long as it chooses to. May be called
 * more than once (each call is answered), and before or without a start. */
typedef void (*LumbraAppWriteOutFn)(const char* reason, LumbraDoneFn done, void* done_data);

/* Defined by libApp.so. */
__attribute__((visibility("default"))) int lumbra_app_start(const LumbraHostApi* host);
__attribute__((visibility("default"))) void lumbra_app_write_out(const char* reason, LumbraDoneFn done,
                                                                 void* done_data);

#ifdef __cplusplus
}
#endif

#endif /* LUMBRA_APP_ABI_H */
