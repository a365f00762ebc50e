#include "project_edit.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/file_names.h"
#include "platform/files.h"
#include "web_text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool read_bytes(const std::string& path, std::string* bytes) {
  std::error_code error;
  if (!fs::is_regular_file(path_of(path), error)) return false;
  std::ifstream file(path_of(path), std::ios::binary);
  if (!file) return false;
  std::ostringstream content;
  content << file.rdbuf();
  *bytes = content.str();
  return !file.bad();
}

ApiAnswer refusal(int status, const std::string& why) { return {status, {{"error", why}}, ""}; }

// Splits at each "\n", which stays with the line before it: the last part
// has none (and is empty where the text ends with one).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end + 1 - start));
  lines.push_back(text.substr(start));
  return lines;
}

// A line without its line end ("\r\n" or "\n").
std::string content_of(std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The line end of new lines: CR LF where the file has more of them than
// of bare LF.
std::string usual_line_end(const std::vector<std::string>& disk_lines) {
  int crlf = 0, lf = 0;
  for (const std::string& line : disk_lines) {
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) ++crlf;
    else if (!line.empty() && line.back() == '\n') ++lf;
  }
  return crlf > lf ? "\r\n" : "\n";
}

// The UTF-8 sequence starting at `i` of valid UTF-8 `text`.
size_t sequence_length(const std::string& text, size_t i) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return std::min(length, text.size() - i);
}

// `text` (UTF-8) in Windows-1252; false with the first letter it has not.
bool to_windows_1252(const std::string& text, std::string* bytes, std::string* missing) {
  bytes->clear();
  for (size_t i = 0; i < text.size();) {
    size_t length = sequence_length(text, i);
    std::string letter = text.substr(i, length);
    i += length;
    if (length == 1) {
      *bytes += letter;
      continue;
    }
    // The byte that reads as this letter, by the one table the program reads with.
    bool found = false;
    for (int byte = 0x80; byte <= 0xFF && !found; ++byte) {
      std::string as_utf8;
      if (windows_1252_to_utf8(std::string(1, static_cast<char>(byte)), &as_utf8) &&
          as_utf8 == letter) {
        *bytes += static_cast<char>(byte);
        found = true;
      }
    }
    if (!found) {
      *missing = letter;
      return false;
    }
  }
  return true;
}

json file_facts(const std::string& bytes) {
  std::string end = usual_line_end(lines_of(bytes));
  return {{"text", editable_text(bytes)},
          {"version", file_version(bytes)},
          {"encoding", file_encoding(bytes)},
          {"line_end", end == "\r\n" ? "CRLF" : "LF"}};
}

}  // namespace

std::string file_version(const std::string& bytes) {
  // FNV-1a: a change of the file, not an attacker, is what it must tell.
  uint64_t hash = 0xcbf29ce484222325u;
  for (char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 0x100000001b3u;
  }
  std::string text = std::to_string(bytes.size()) + "-";
  for (int shift = 60; shift >= 0; shift -= 4) text += "0123456789abcdef"[(hash >> shift) & 0xF];
  return text;
}

std::string file_encoding(const std::string& bytes) {
  return utf8_text(bytes) == bytes ? "utf-8" : "windows-1252";
}

std::string editable_text(const std::string& bytes) {
  std::string text = bytes;
  if (file_encoding(bytes) != "utf-8") windows_1252_to_utf8(bytes, &text);
  std::string lines;
  for (const std::string& line : lines_of(text)) {
    lines += content_of(line);
    if (!line.empty() && line.back() == '\n') lines += '\n';
  }
  return lines;
}

bool saved_bytes(const std::string& edited, const std::string& disk, std::string* bytes,
                 int* line, std::string* why) {
  std::string text = edited;
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  std::vector<std::string> disk_lines = lines_of(disk);
  std::vector<std::string> disk_text = lines_of(editable_text(disk));
  std::vector<std::string> new_lines = lines_of(text);
  // Lines that are the same at the start and at the end keep their bytes.
  // The last parts (without a line end) count only as the same end.
  size_t shorter = std::min(disk_text.size(), new_lines.size());
  size_t same_start = 0;
  while (same_start + 1 < shorter && disk_text[same_start] == new_lines[same_start]) ++same_start;
  size_t same_end = 0;
  while (same_end < shorter - same_start &&
         disk_text[disk_text.size() - 1 - same_end] == new_lines[new_lines.size() - 1 - same_end])
    ++same_end;
  bool windows_1252 = file_encoding(disk) != "utf-8";
  std::string line_end = usual_line_end(disk_lines);
  bytes->clear();
  for (size_t i = 0; i < new_lines.size(); ++i) {
    if (i < same_start) {
      *bytes += disk_lines[i];
      continue;
    }
    if (i >= new_lines.size() - same_end) {
      *bytes += disk_lines[i + disk_lines.size() - new_lines.size()];
      continue;
    }
    std::string content = content_of(new_lines[i]);
    if (windows_1252) {
      std::string encoded, missing;
      if (!to_windows_1252(content, &encoded, &missing)) {
        *line = static_cast<int>(i) + 1;
        *why = "Zeile " + std::to_string(*line) + ": „" + missing +
               "“ lässt sich in Windows-1252, der Kodierung dieser Datei, nicht speichern";
        return false;
      }
      content = encoded;
    }
    *bytes += content;
    if (!new_lines[i].empty() && new_lines[i].back() == '\n') *bytes += line_end;
  }
  return true;
}

ApiAnswer load_for_editing(const std::string& path, const std::string& name) {
  std::string bytes;
  if (!read_bytes(path, &bytes)) return refusal(403, "keine Datei: " + name);
  return {200, file_facts(bytes), ""};
}

ApiAnswer save_edited(const std::string& path, const std::string& name, const json& request) {
  auto text = request.find("text");
  auto version = request.find("version");
  if (text == request.end() || !text->is_string() || version == request.end() ||
      !version->is_string())
    return refusal(400, "Text und Version fehlen");
  std::string disk;
  if (!read_bytes(path, &disk)) return refusal(403, "keine Datei: " + name);
  if (file_version(disk) != version->get<std::string>())
    return {409,
            {{"error", name + " wurde seit dem Laden geändert"}, {"conflict", true},
             {"disk", file_facts(disk)}},
            ""};
  std::string bytes, why;
  int line = 0;
  if (!saved_bytes(text->get<std::string>(), disk, &bytes, &line, &why))
    return {422, {{"error", why}, {"line", line}}, ""};
  if (bytes != disk) {
    std::string target = native_name(path);
    char temporary[4200];
    FILE* file = create_replacement(target.c_str(), temporary, sizeof temporary);
    if (!file) return refusal(500, name + " lässt sich nicht ersetzen: " + strerror(errno));
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int error = errno;
    if (!close_replacement(file) || !written) {
      if (written) error = errno;
      discard_replacement(temporary);
      return refusal(500, name + " ließ sich nicht schreiben: " + strerror(error));
    }
    // The file keeps its permissions (a new file gets the usual ones).
    std::error_code kept;
    fs::permissions(fs::path(std::string(temporary)), fs::status(path_of(path), kept).permissions(),
                    kept);
    if (!commit_replacement(temporary, target.c_str()))
      return refusal(500, name + " ließ sich nicht ersetzen: " + strerror(errno));
  }
  return {200, file_facts(bytes), ""};
}

bool edited_for_check(const std::string& path, const std::string& text, const char* role,
                      std::string* bytes, ApiAnswer* answer) {
  std::string disk;
  read_bytes(path, &disk);  // a file gone meanwhile: the text as UTF-8 with "\n"
  std::string why;
  int line = 0;
  if (saved_bytes(text, disk, bytes, &line, &why)) return true;
  *answer = {422, {{"error", why}, {"line", line}, {"file", role}}, ""};
  return false;
}
