#ifndef BW_PLUGINHOST_PLUGIN_ABI_H
#define BW_PLUGINHOST_PLUGIN_ABI_H
/*
 * The binary contract between BW and a plug-in shared library. This header is plain C so that a
 * plug-in can be written in C or C++; the host includes it too, so both sides see one definition
 * of every export, buffer size, result and resource name.
 *
 * Rules every export follows:
 *  - C linkage, the platform's normal calling convention (the System V ABI on Linux).
 *  - Text crosses as pointers to zero-terminated UTF-16 strings (char16_t).
 *  - An output path buffer is BW_PLUGIN_PATH_UNITS UTF-16 units supplied by the host; the plug-in
 *    writes at most BW_PLUGIN_PATH_UNITS - 1 units of path and a terminating zero, nothing more.
 *  - Sizes are 64-bit signed, counts and results 32-bit signed. A size or count of -1 written by
 *    Start or GetFilesInfo means "unknown".
 *  - Nothing allocated by one side is freed by the other, and no exception crosses the boundary:
 *    a plug-in catches everything; the host guards every call anyway.
 *
 * Order of the host's calls:
 *  1. Start-up of the main window, for a selected library: Init(window, MODE_STARTUP, NULL),
 *     Start; a non-zero result makes the host deselect the library; UnInit(MODE_STARTUP, NULL).
 *  2. Backup: Init(window, MODE_BACKUP, buffer) - the buffer receives the path of a local file of
 *     the plug-in, restored from the account first when missing; CallFunction(
 *     SHOW_PREBACKUPSETTINGS); GetFilesInfo (non-zero: library error, UnInit(MODE_BACKUP, NULL)).
 *     Later BackupFirstFile, then BackupNextFile until 1 or -1; BackupClose;
 *     UnInit(MODE_BACKUP, NULL).
 *  3. Restore: Init(window, MODE_RESTORE, empty text); CallFunction(SHOW_PRERESTORESETTINGS);
 *     per item GetRestoreFileInfo; items restored to their own place are handed back with
 *     RestoreFirstFile / RestoreNextFile; RestoreClose when RestoreFirstFile was called;
 *     UnInit(MODE_RESTORE, buffer) - the buffer receives the plug-in's own file, backed up again.
 *  All calls into one plug-in come from one thread at a time.
 */

#include <stdint.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Output path buffers: 260 units of path and the terminating zero. */
#define BW_PLUGIN_PATH_UNITS 261

/* Init / UnInit modes. */
#define BW_PLUGIN_MODE_STARTUP 0 /* the main window's start-up query */
#define BW_PLUGIN_MODE_BACKUP 1
#define BW_PLUGIN_MODE_RESTORE 2

/* Results. */
#define BW_PLUGIN_OK 0
#define BW_PLUGIN_FAILED (-1)      /* Init not ready, Start not ready, listing failed, library stops */
#define BW_PLUGIN_ITEM_FAILED (-2) /* this item failed; the buffer names it */
#define BW_PLUGIN_NO_MORE_ITEMS 1  /* BackupNextFile: the enumeration is over */
#define BW_PLUGIN_UNKNOWN (-1)     /* a size or count that the plug-in cannot tell */

/* Values the host writes to *cancel in every progress call. */
#define BW_PLUGIN_CONTINUE 0
#define BW_PLUGIN_CANCEL (-1)

/* Commands of CallFunction. */
#define BW_PLUGIN_CMD_SHOW_PREBACKUPSETTINGS u"SHOW_PREBACKUPSETTINGS"
#define BW_PLUGIN_CMD_SHOW_PRERESTORESETTINGS u"SHOW_PRERESTORESETTINGS"

/* Resources carried in the plug-in file (see plugin_resource_format.h for their encoding). */
#define BW_PLUGIN_STRING_NAME 1      /* the plug-in's name, also the id of its library */
#define BW_PLUGIN_STRING_VERSION 2   /* four dot-separated decimal numbers */
#define BW_PLUGIN_STRING_MARKER 698  /* must be BW_PLUGIN_MARKER */
#define BW_PLUGIN_MARKER "BWPlugin"
#define BW_PLUGIN_RES_DATA "DATA"                   /* one library element, UTF-8, BOM allowed */
#define BW_PLUGIN_RES_LIBIMG "LIBIMG"               /* the library's icon, a Windows bitmap */
#define BW_PLUGIN_RES_EMPTYSETTINGS "EMPTYSETTINGS" /* default settings file of the library */

/* An opaque handle of the host's main window, owner of anything the plug-in shows. */
typedef void* BWPluginWindow;

/*
 * Progress of the current item's transfer: bytes done and the total. The host always writes
 * *cancel: BW_PLUGIN_CANCEL while its job is being stopped, else BW_PLUGIN_CONTINUE; a non-zero
 * value makes the plug-in stop the transfer. The result is ignored.
 *
 * Completion rule: at the end of every BackupFirstFile, BackupNextFile, RestoreFirstFile and
 * RestoreNextFile, on every path, the plug-in completes the item's progress: when no progress
 * was reported during the call it calls (1, 1, &cancel); when the last pair reported was not
 * complete (done != total) it calls (total, total, &cancel). A null callback is never called.
 */
typedef int32_t (*PluginProgressProc)(uint32_t done, uint32_t total, int32_t* cancel);

/* The twelve exports, as function types. */
typedef int32_t (*BWPluginInitProc)(BWPluginWindow parent, int32_t mode, char16_t* buffer);
typedef void (*BWPluginUnInitProc)(int32_t mode, char16_t* buffer);
typedef void (*BWPluginCallFunctionProc)(const char16_t* command);
typedef int32_t (*BWPluginStartProc)(int64_t* size, int32_t* count);
typedef int32_t (*BWPluginGetFilesInfoProc)(int64_t* size, int32_t* count);
typedef int32_t (*BWPluginBackupFileProc)(char16_t* buffer, PluginProgressProc progress);
typedef void (*BWPluginCloseProc)(void);
typedef int32_t (*BWPluginRestoreFileProc)(const char16_t* path, PluginProgressProc progress);
typedef int32_t (*BWPluginGetRestoreFileInfoProc)(const char16_t* item, char16_t* buffer);

/* The exported names, resolved by the host. */
#define BW_PLUGIN_EXPORT_INIT "Init"
#define BW_PLUGIN_EXPORT_UNINIT "UnInit"
#define BW_PLUGIN_EXPORT_BACKUPFIRSTFILE "BackupFirstFile"
#define BW_PLUGIN_EXPORT_BACKUPNEXTFILE "BackupNextFile"
#define BW_PLUGIN_EXPORT_CALLFUNCTION "CallFunction"
#define BW_PLUGIN_EXPORT_RESTOREFIRSTFILE "RestoreFirstFile"
#define BW_PLUGIN_EXPORT_RESTORENEXTFILE "RestoreNextFile"
#define BW_PLUGIN_EXPORT_BACKUPCLOSE "BackupClose"
#define BW_PLUGIN_EXPORT_RESTORECLOSE "RestoreClose"
#define BW_PLUGIN_EXPORT_GETFILESINFO "GetFilesInfo"
#define BW_PLUGIN_EXPORT_GETRESTOREFILEINFO "GetRestoreFileInfo"
#define BW_PLUGIN_EXPORT_START "Start"

/*
 * Prototypes for a plug-in's own sources. A plug-in defines BW_PLUGIN_IMPLEMENTATION before
 * including this header; the host never sees these global names.
 */
#ifdef BW_PLUGIN_IMPLEMENTATION
#define BW_PLUGIN_EXPORT __attribute__((visibility("default")))
BW_PLUGIN_EXPORT int32_t Init(BWPluginWindow parent, int32_t mode, char16_t* buffer);
BW_PLUGIN_EXPORT void UnInit(int32_t mode, char16_t* buffer);
BW_PLUGIN_EXPORT void CallFunction(const char16_t* command);
BW_PLUGIN_EXPORT int32_t Start(int64_t* size, int32_t* count);
BW_PLUGIN_EXPORT int32_t GetFilesInfo(int64_t* size, int32_t* count);
BW_PLUGIN_EXPORT int32_t BackupFirstFile(char16_t* buffer, PluginProgressProc progress);
BW_PLUGIN_EXPORT int32_t BackupNextFile(char16_t* buffer, PluginProgressProc progress);
BW_PLUGIN_EXPORT void BackupClose(void);
BW_PLUGIN_EXPORT int32_t RestoreFirstFile(const char16_t* path, PluginProgressProc progress);
BW_PLUGIN_EXPORT int32_t RestoreNextFile(const char16_t* path, PluginProgressProc progress);
BW_PLUGIN_EXPORT void RestoreClose(void);
BW_PLUGIN_EXPORT int32_t GetRestoreFileInfo(const char16_t* item, char16_t* buffer);
#endif

#ifdef __cplusplus
}
#endif

#endif /* BW_PLUGINHOST_PLUGIN_ABI_H */
