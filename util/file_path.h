#pragma once
// Windows-style path text: the backslash is the only separator, "/" is an ordinary character.

#include <string>

// A path split into its drive prefix ("C:" or empty) and the rest.
struct FilePath {
    std::string path;
    std::string drive;

    FilePath() = default;
    // Splits off the drive and normalises the rest.
    explicit FilePath(const std::string& text);
    // Splits off the drive; normalises the rest only when `normalise` is set.
    FilePath(const std::string& text, bool normalise);

    bool operator==(const FilePath&) const = default;
};

// Moves a leading "X:" from `path` to `drive` when more text follows it.
void SplitDrive(FilePath& filePath);

// Collapses repeated separators and resolves "..", a leading "." (the working folder) and a leading
// "~" (the home folder); what cannot be resolved stays as an ordinary component.
void NormalizePath(FilePath& filePath);

// The folder holding the path, with its trailing separator and the same drive; empty when there is none.
FilePath ParentPath(const FilePath& filePath);

// The "HOME" environment variable with its drive split off; empty when it is not set.
FilePath HomePath();

// The text with only A to Z lowered: file names compared without letter case, and keys made of them, must
// not depend on the C locale.
std::string LowerAscii(std::string text);

// The last component of the text, leaving out a trailing separator.
std::string FileNameOf(const std::string& text);

// True when the file can be opened for reading.
bool FileExists(const std::string& text);
