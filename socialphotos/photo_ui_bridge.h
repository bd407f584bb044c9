#ifndef BW_SOCIALPHOTOS_PHOTO_UI_BRIDGE_H
#define BW_SOCIALPHOTOS_PHOTO_UI_BRIDGE_H
/*
 * The photo plug-in's windows live in a library of their own (socialphotos_ui.so, in the
 * subfolder "socialphotos" of the Plugins folder, where the plug-in loader does not look), so the
 * plug-in itself stays free of Qt and of the web engine. The plug-in loads it only when the host
 * passed a parent window to Init; without one (bwcmd, tests) it logs in headless and answers the
 * restore question from the settings.
 *
 * This C interface is all that crosses between the two: plain C types, UTF-8 texts, results
 * handed back through a sink the caller supplies (nothing allocated by one side is freed by the
 * other), no exception crossing. The library runs inside the host's Qt application: its windows
 * are created on the application's (GUI) thread whatever thread calls.
 *
 * Threads and waiting:
 *  - Called on the GUI thread, a call runs a local event loop until its window is done.
 *  - Called on another thread (the login callback runs on a request's thread, the restore
 *    question on the restore job's thread), the call hands its work to the GUI thread through the
 *    event queue and waits for the window's outcome. Nothing blocks the GUI thread meanwhile.
 *    When the GUI thread itself is waiting for the calling thread (an export called on the GUI
 *    thread that waits for a request), that wait must call Pump every few milliseconds, which
 *    processes the GUI thread's events; otherwise the window could never open.
 *  - Each call also returns when *cancel (optional) becomes non-zero, closing its window.
 *
 * Secrets: the login outcome (the redirect address with the access token) goes only to the sink;
 * the window never logs it, shows it or stores it (the browser profile keeps nothing on disk).
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The interface's version; the library's GetVersion must return exactly this. */
#define BW_PHOTOUI_VERSION 1
#define BW_PHOTOUI_FILE_NAME "socialphotos_ui.so"
#define BW_PHOTOUI_SUBFOLDER "socialphotos"

/* Results of the calls. */
#define BW_PHOTOUI_DONE 1         /* login: the outcome went to the sink; dialog: OK pressed */
#define BW_PHOTOUI_CLOSED 0       /* the window was closed (dialog: "Skip"), or *cancel was set */
#define BW_PHOTOUI_UNAVAILABLE (-1) /* no Qt application in this process, or a bad argument */

/* The host's parent window, as the host passed it to Init (the native window id). */
typedef void* BWPhotoUiWindow;

/* Receives one UTF-8 text (not zero-terminated) during the call; copy it before returning. */
typedef void (*BWPhotoUiSink)(void* context, const char* text, size_t size);

typedef int32_t (*BWPhotoUiGetVersionProc)(void);

/*
 * The login window: opens owned by `parent` (which is disabled meanwhile), loads `loginUrl`
 * and, after each page has loaded, looks at its address: the login-success page
 * (`successPage`) followed by "#access_token=" hands the whole address to the sink; that page
 * followed by "?error_reason=" hands the text "ERROR" (the user refused). Either closes the
 * window and returns BW_PHOTOUI_DONE. A window the user closes returns BW_PHOTOUI_CLOSED with
 * nothing handed over. The window goes only to HTTPS pages and to plain HTTP on a loopback host;
 * a `loginUrl` it would not go to gives BW_PHOTOUI_UNAVAILABLE without a window.
 */
typedef int32_t (*BWPhotoUiLoginProc)(BWPhotoUiWindow parent, const char* loginUrl,
                                      const char* successPage, BWPhotoUiSink sink, void* context,
                                      const volatile int32_t* cancel);

/*
 * The restore-destination question, application-modal and owned by no window (`parent` is not
 * used): *toAccount (0/1) and `folder` are where the
 * choices start. OK stores the choice: *toAccount is written and the folder goes to the sink
 * (also when "Restore data to my Facebook account" is chosen); the result is BW_PHOTOUI_DONE.
 * OK with the local folder chosen and a folder that does not exist shows an error and keeps the
 * dialog open. "Skip" (or closing) returns BW_PHOTOUI_CLOSED and changes nothing.
 */
typedef int32_t (*BWPhotoUiRestoreDialogProc)(BWPhotoUiWindow parent, int32_t* toAccount,
                                              const char* folder, BWPhotoUiSink sink,
                                              void* context, const volatile int32_t* cancel);

/*
 * A question with a question icon and the buttons Yes and No, modal, owned by `parent`:
 * BW_PHOTOUI_DONE for Yes, BW_PHOTOUI_CLOSED for No (or closing, or *cancel).
 */
typedef int32_t (*BWPhotoUiAskYesNoProc)(BWPhotoUiWindow parent, const char* title,
                                         const char* text, const volatile int32_t* cancel);

/* Processes pending events of the GUI thread for up to `milliseconds`; does nothing on any
 * other thread. For the waits of the GUI thread described above. */
typedef void (*BWPhotoUiPumpProc)(int32_t milliseconds);

#define BW_PHOTOUI_EXPORT_GETVERSION "BWPhotoUiGetVersion"
#define BW_PHOTOUI_EXPORT_LOGIN "BWPhotoUiLogin"
#define BW_PHOTOUI_EXPORT_RESTOREDIALOG "BWPhotoUiRestoreDialog"
#define BW_PHOTOUI_EXPORT_ASKYESNO "BWPhotoUiAskYesNo"
#define BW_PHOTOUI_EXPORT_PUMP "BWPhotoUiPump"

#ifdef __cplusplus
}
#endif

#endif
