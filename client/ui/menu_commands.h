#pragma once
// The pieces of the menu commands that are not the window's own: which
// program shows a log file and which page the help menu opens. The commands
// themselves are members of the main window (m11Click to m53Click).
//
// Both are settings of the installation, read from the environment:
//   MV_TEXT_VIEWER  the program that shows a log file, with any options of
//                   its own ("gedit --wait"); the file's path is added as one
//                   more argument. Unset: $VISUAL, then "xdg-open".
//   MV_HOME_PAGE    the address "&EDI Home Page" opens (default below).

#include <string>
#include <vector>

namespace mv {

class Client;

inline constexpr const char* kDefaultHomePage = "http://www.marvolt.example/";

// The viewer's program and options, split as a command line.
std::vector<std::string> TextViewerCommand();
std::string HomePageAddress();

// A companion's monthly log: program folder + "LOG/" + stem + "yyyymm.LOG".
std::string TrayLogFileName(const std::string& exeFolder, const std::string& stem);

// Runs the viewer on the file and waits, without limit, until it is closed.
// A viewer that cannot be started gets an error line (and, in message mode,
// a box) naming it and the setting that chooses it.
void ViewTextFile(Client& client, const std::string& path);

} // namespace mv
