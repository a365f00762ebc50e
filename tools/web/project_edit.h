// The project's text files edited in the page: the file list and the CV
// file loaded as text with a version, checked as edited, and saved.
//
// The page edits text with "\n" line ends; the bytes it is saved as are the
// file's own wherever a line was not edited: the same encoding (UTF-8, or
// Windows-1252 for a file that is no UTF-8, as lists saved on Windows are)
// and the same line ends (CR LF stays CR LF).  A save replaces the file
// through a new file in its folder and a rename, and only when the file on
// the disk is still the version the page loaded: a file changed meanwhile
// is never overwritten, and the answer is a conflict with the disk's text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "tabs.h"

// The version of a file's bytes, as loads and saves name it.
std::string file_version(const std::string& bytes);

// How the file's bytes read as text: "utf-8" or "windows-1252".
std::string file_encoding(const std::string& bytes);

// The file's bytes as the page's text: UTF-8, line ends "\n".
std::string editable_text(const std::string& bytes);

// The bytes `text` is saved as, given the file's bytes on the disk: its
// encoding, and its own bytes for the lines not edited.  False, with the
// 1-based `*line` and `*why`, for a letter the file's encoding cannot hold.
bool saved_bytes(const std::string& text, const std::string& disk, std::string* bytes,
                 int* line, std::string* why);

// GET /api/edit: the file at `path` (inside the tab's folder, UTF-8) as
// {text, version, encoding, line_end}.
ApiAnswer load_for_editing(const std::string& path, const std::string& name);

// POST /api/save {name, text, version}: {version, text, ...} of the file
// saved, 409 {conflict, disk: {text, version, ...}} when the disk holds
// another version, 422 {line} for a letter its encoding cannot hold.
ApiAnswer save_edited(const std::string& path, const std::string& name,
                      const nlohmann::json& request);

// The bytes a check reads instead of the file at `path`: the page's edited
// text as it would be saved.  False with the refusal (422, with the line
// and `role`, "file_list" or "cv_file") when it cannot be.
bool edited_for_check(const std::string& path, const std::string& text, const char* role,
                      std::string* bytes, ApiAnswer* refusal);
