#pragma once
// The server's known folders. Each comes from an environment variable of its
// own and otherwise lies under the user's XDG folders:
//   data folder       $LODGEWISE_DATA_DIR, else $XDG_DATA_HOME/LodgewiseServer,
//                     else ~/.local/share/LodgewiseServer: the engine's
//                     configuration, the single-instance lock and the stored
//                     values "Created" and "v";
//   documents folder  $LODGEWISE_DOCUMENTS_DIR, else
//                     $XDG_DOCUMENTS_DIR/LodgewiseServer, else
//                     ~/Documents/LodgewiseServer: the settings ini file, the
//                     server's backup store and the program's work files.
// Every path ends in "/". Nothing here names a fixed system path.

#include <functional>
#include <optional>
#include <string>

namespace cvn {

struct TKnownFolders {
  std::string ProgramFolder;
  std::string ConfigFolder;
  std::string DocumentsFolder;
};

// Reads one environment variable; nothing when it is unset or empty.
using TEnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> ProcessEnvironment(const std::string& name);

// The folders from that environment; ProgramFolder is the folder of
// programPath. Raises ECVNException when a folder has no variable and no
// home folder is known.
TKnownFolders KnownFolders(const TEnvironmentReader& environment, const std::string& programPath);

// Makes the folder and its parents when missing (mode 0700 for new ones).
// Raises ECVNException when it cannot.
void EnsureFolder(const std::string& folder);

}  // namespace cvn
