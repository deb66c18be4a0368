#pragma once
// TCVNEnvironment: the engine's one door to the operating system for everything
// that is not file or socket input and output: known folders, temporary files,
// computer and user names, process and thread IDs, the millisecond tick counter,
// sleeping and yielding, system error texts and dynamic libraries.
//
// There is exactly one instance, reached through Environment(). It is created on
// first use and read-only afterwards, so every operation may be called from any
// thread without a lock.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/base/cvncommon.h"
#include "engine/foundation/base/cvnerror.h"
#include "engine/foundation/text/cvnstring.h"

namespace cvn {

// Handle of a loaded dynamic library; nullptr when none is loaded.
using TCVNLibraryHandle = void*;

// Environment variables that override the known folders. Each names one data
// root; without it the folder follows the XDG rules described at each getter.
inline constexpr const char* CVN_TEMP_DIR_VAR = "CVN_TEMP_DIR";
inline constexpr const char* CVN_APPDATA_DIR_VAR = "CVN_APPDATA_DIR";
inline constexpr const char* CVN_COMMONDATA_DIR_VAR = "CVN_COMMONDATA_DIR";
inline constexpr const char* CVN_DOCUMENTS_DIR_VAR = "CVN_DOCUMENTS_DIR";

// An operating-system call failed: an engine error (by default 600, "File
// manager error (...)") whose text is the system's text for the error number,
// which OSError keeps for callers that tell errors apart.
class ECVNOSError : public ECVNException {
 public:
  explicit ECVNOSError(int32_t osError);
  // The error of that template, whose last argument is the system's text.
  ECVNOSError(int32_t osError, TCVNErrorTemplate tmpl, std::initializer_list<std::u16string_view> args);
  int32_t OSError() const noexcept { return FOSError; }

 private:
  int32_t FOSError;
};

class TCVNEnvironment : public TCVNBaseObject {
 public:
  // Reads the folder roots from the environment once; nothing is created yet.
  TCVNEnvironment();
  // Removes the private temporary folder (and what is left in it) when this
  // process created one.
  ~TCVNEnvironment() override;
  TCVNEnvironment(const TCVNEnvironment&) = delete;
  TCVNEnvironment& operator=(const TCVNEnvironment&) = delete;

  // --- Locales and collations --------------------------------------------
  // The locale list (Windows locale IDs, names, short names, ANSI code pages and
  // their ICU locales) is compiled in and never changes, so its queries are the
  // free functions of engine/foundation/text/cvnlocale.h (Locales, ValidLocale,
  // ConvertLocaleNameToID, GetCollationName, LocaleToCodePage, ...).

  // 8-bit text in a Windows code page (0 = 1252) to UTF-16 and back; characters
  // the code page cannot hold become "?".
  static TCVNString MapStringToUnicode(std::string_view value, uint32_t codePage);
  static std::string MapStringToAnsi(std::u16string_view value, uint32_t codePage);

  // --- Known folders -------------------------------------------------------
  // Private folder (mode 0700) of this process for temporary files, created on
  // first use below $CVN_TEMP_DIR, else $TMPDIR, else the system's temporary
  // folder, as "cvn-<process ID>-XXXXXX" (mkdtemp). Ends with "/". Empty when
  // it cannot be created. A process killed before its normal exit leaves its
  // folder behind: making one first removes those of dead processes there
  // (RemoveTempFoldersOfDeadProcesses).
  TCVNString TempDirectory() const;
  // Removes the folders "cvn-<ID>-XXXXXX" under TempPath whose process ID
  // names no running process, and which are real folders (not links) of
  // this user; a live process's folder is never touched. Answers how many
  // were removed.
  static int RemoveTempFoldersOfDeadProcesses(const TCVNString& tempPath);
  // Creates a new empty file (mode 0600) named "cvn" plus a unique suffix in
  // TempDirectory and returns its full name; empty on failure. The caller owns
  // the file and deletes it.
  TCVNString TempFileName() const;
  // Per-user application data: $CVN_APPDATA_DIR, else $XDG_DATA_HOME, else
  // $HOME/.local/share. No trailing "/"; empty when none can be found.
  TCVNString AppDataDirectory() const { return FAppDataDirectory; }
  // The server's own data root: $CVN_COMMONDATA_DIR, else the XDG data home as above.
  TCVNString CommonDataDirectory() const { return FCommonDataDirectory; }
  // Documents: $CVN_DOCUMENTS_DIR, else $XDG_DOCUMENTS_DIR, else $HOME/Documents.
  TCVNString DocumentsDirectory() const { return FDocumentsDirectory; }
  // Full name of the running program; empty when it cannot be read.
  static TCVNString ModuleFileName();

  // --- Names and IDs -------------------------------------------------------
  // Host name, at most 15 characters (it forms unique names of system
  // sessions, temporary tables and files together with the IDs below).
  static TCVNString ComputerName();
  // Login name of the effective user; empty when the system has none.
  static TCVNString UserName();
  static int32_t ProcessID();
  // Kernel ID of the calling thread.
  static uint32_t ThreadID();

  // --- Errors ----------------------------------------------------------------
  // The calling thread's last system error (errno).
  static int32_t LastError();
  static void SetLastError(int32_t errorCode);
  // The system's text for an error code (at most 256 characters).
  static TCVNString ErrorMessage(int32_t errorCode);
  // Raises ECVNOSError for LastError: error 600 "File manager error (<the
  // system's text> (OS error <n>))"; the file layer calls it after a failed
  // system call.
  [[noreturn]] static void RaiseLastError();
  // "<the system's text> (OS error <n>)".
  static TCVNString OSErrorText(int32_t errorCode);

  // --- Time ------------------------------------------------------------------
  // Milliseconds of a monotonic clock, wrapping at 2^32.
  static uint32_t TickCount();
  // The same clock as last set by the kernel's timer tick: it moves in steps of
  // one tick (1 to 10 ms) and never runs ahead of TickCount. Reading it costs a
  // tenth of TickCount (no hardware clock read, which is slow in a virtual
  // machine), so timing that every statement does uses it.
  static uint32_t CoarseTickCount();
  // EndTicks - BeginTicks in unsigned 32-bit arithmetic (one wrap is handled).
  static constexpr uint32_t CalcElapsedTime(uint32_t beginTicks, uint32_t endTicks) {
    return endTicks - beginTicks;
  }
  static void Sleep(uint32_t milliseconds);
  // Gives up the rest of the time slice.
  static void YieldThread();

  // --- Dynamic libraries -----------------------------------------------------
  // Loads a library by absolute file name. A relative or empty name is refused
  // (LastError EINVAL) so no search path can substitute another library.
  // Returns nullptr on failure with LastError set (ENOENT when the file is
  // missing, ELIBBAD when it is no loadable library).
  static TCVNLibraryHandle LoadLibrary(const TCVNString& libraryFileName);
  static bool LibraryLoaded(TCVNLibraryHandle handle) { return handle != nullptr; }
  // When handle is not nullptr: sets it to nullptr, then releases the library.
  // False when the system could not release it (LastError ELIBBAD).
  static bool FreeLibrary(TCVNLibraryHandle& handle);
  // Address of an export; nullptr when the library has none of that name or
  // the handle is nullptr.
  static void* GetFunctionPtr(TCVNLibraryHandle handle, const TCVNString& functionName);

 private:
  TCVNString FTempBase;  // folder in which the private temporary folder is made
  TCVNString FAppDataDirectory;
  TCVNString FCommonDataDirectory;
  TCVNString FDocumentsDirectory;

  mutable std::mutex FTempLock;        // guards the lazy creation below
  mutable std::string FTempDirectory;  // UTF-8, with trailing "/"; empty until made
  mutable int FTempOwnerPid = 0;       // process that created FTempDirectory
};

// The one environment of the process.
TCVNEnvironment& Environment();

}  // namespace cvn
