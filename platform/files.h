#pragma once
// The file system as the file-name builtins and the file slots see it:
// directory listings, the process's current directory and plain files
// reached through POSIX descriptors. Paths are UTF-8 bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DirEntry {
    std::string name;
    bool isDirectory = false;
    int64_t size = 0;  // bytes; 0 for directories
};

// Lists the entries of a search pattern: a folder lists all its entries
// ("." and ".." included); otherwise the part after the last '/' is a
// wildcard pattern (* ? [..]) matched in the folder before it (the current
// folder when there is no '/'). Entries come sorted by name. False when the
// folder cannot be read or nothing matches.
bool listDirectory(const std::string& pattern, std::vector<DirEntry>* out);
// Sets the process's current directory; false (nothing changed) on failure.
bool changeDirectory(const std::string& path);
// The current directory; false when it cannot be read.
bool currentDirectory(std::string* out);

// Plain files. openFile answers a descriptor or -1; mode 'r' reads an
// existing file, 'w' creates or truncates for reading and writing, 'a'
// opens an existing file for reading and writing at its end.
int openFile(const std::string& path, char mode);
// Bytes read (0 at the end), or -1 on error.
int64_t readFile(int fd, char* buffer, int64_t length);
// True when all bytes were written.
bool writeFile(int fd, const char* bytes, int64_t length);
// New position from origin 0 start, 1 current, 2 end; -1 on error.
int64_t seekFile(int fd, int64_t offset, int origin);
// File length, or -1.
int64_t fileLength(int fd);
bool flushFile(int fd);
void closeFile(int fd);

// Whole files that a program reads as its input (OV files, texts to edit).
// Only a regular file is taken: its type is checked before it is opened, so
// that no device or pipe is ever opened, and again on the descriptor, which
// is opened without waiting, so that a pipe put in its place meanwhile is
// refused instead of waited for. A file larger than maxBytes is refused
// before anything is read, and so is one that grows past it while it is
// read (maxBytes 0 or below: no limit but the address space).
enum class WholeFileStatus { Ok, Missing, NotRegular, TooLarge, Unreadable };
// The descriptor of the opened file with its size in *size, or -1 with
// *status saying why.
int openRegularFile(const std::string& path, int64_t maxBytes, int64_t* size, WholeFileStatus* status);
// Reads the rest of the descriptor into *bytes (cleared first), at most
// maxBytes in all; sizeHint bytes are reserved first. Closes fd.
WholeFileStatus readOpenedFile(int fd, int64_t sizeHint, int64_t maxBytes, std::string* bytes);
// openRegularFile, then readOpenedFile.
WholeFileStatus readRegularFile(const std::string& path, int64_t maxBytes, std::string* bytes);

}  // namespace platform
