#pragma once
// Files the command line writes, written so that a write cut short (a full disk, a file-size limit, a
// crash) never leaves a truncated file under the name asked for.

#include <string>

// Writes `bytes` to a new file beside `target` and renames it to `target` once all of it is written, so
// that `target` is either the whole new file or what it was before. False with the system's reason
// ("No such file or directory", "Permission denied", "File too large") when it cannot be done; no
// temporary file is left behind.
bool WriteFileSafely(const std::string& target, const std::string& bytes, std::string& reason);

// A name for a file beside `target`, in its folder and ending as it ends (the picture tool chooses the
// format by the ending), unlikely to be in use: where another program writes a file that is then moved
// into place with MoveIntoPlace.
std::string PathBeside(const std::string& target);

// Renames `written` to `target`, replacing it; false with the system's reason, `written` then removed.
bool MoveIntoPlace(const std::string& written, const std::string& target, std::string& reason);
