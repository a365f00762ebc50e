#include "sound_import.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "random_token.h"
#include "web_text.h"

namespace fs = std::filesystem;

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

ApiAnswer refusal(int status, const std::string& why) { return {status, {{"error", why}}, ""}; }

// What renaming the written file into place came to.
enum class Placed { done, exists, failed };

#ifdef _WIN32
std::string last_error_text() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

// A new file (never an existing one) holding `bytes`, flushed to the disk.
// On failure the file is gone again and *why says what the system said.
bool write_new_file(const fs::path& path, const std::string& bytes, std::string* why) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *why = last_error_text();
    return false;
  }
  bool good = true;
  for (size_t done = 0; good && done < bytes.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    good = WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  good = good && FlushFileBuffers(file);
  if (!good) *why = last_error_text();
  if (!CloseHandle(file) && good) {
    *why = last_error_text();
    good = false;
  }
  if (!good) DeleteFileW(path.c_str());
  return good;
}

// MOVEFILE_WRITE_THROUGH returns once the move is on the disk; without
// MOVEFILE_REPLACE_EXISTING the move fails where the name is taken.
Placed rename_into_place(const fs::path& temporary, const fs::path& path, bool replace,
                         std::string* why) {
  DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(temporary.c_str(), path.c_str(), flags)) return Placed::done;
  DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return Placed::exists;
  *why = last_error_text();
  return Placed::failed;
}
#else
std::string errno_text() { return std::generic_category().message(errno); }

bool write_new_file(const fs::path& path, const std::string& bytes, std::string* why) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = errno_text();
    return false;
  }
  bool good = true;
  for (size_t done = 0; good && done < bytes.size();) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    good = written > 0;
    if (good) done += static_cast<size_t>(written);
  }
  // On the disk before the rename makes it the file: a crash must not leave
  // an empty or partial sound under the name.
  good = good && fsync(fd) == 0;
  if (!good) *why = errno_text();
  if (close(fd) != 0 && good) {
    *why = errno_text();
    good = false;
  }
  if (!good) unlink(path.c_str());
  return good;
}

Placed rename_into_place(const fs::path& temporary, const fs::path& path, bool replace,
                         std::string* why) {
  int renamed = replace ? rename(temporary.c_str(), path.c_str())
                        : renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                                    RENAME_NOREPLACE);
  if (renamed != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system that cannot refuse a taken name in the rename itself:
    // the name is looked at just before.
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) return Placed::exists;
    renamed = rename(temporary.c_str(), path.c_str());
  }
  if (renamed != 0) {
    if (errno == EEXIST) return Placed::exists;
    *why = errno_text();
    return Placed::failed;
  }
  // The folder's new entry reaches the disk with the folder; a folder that
  // cannot be flushed leaves it as durable as the system makes it.
  int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return Placed::done;
}
#endif

bool is_riff_wave(const std::string& bytes) {
  return bytes.size() >= 12 && bytes.compare(0, 4, "RIFF") == 0 && bytes.compare(8, 4, "WAVE") == 0;
}

}  // namespace

std::string refused_sound_name(const std::string& name) {
  if (name.empty()) return "kein Dateiname für den Sound";
  if (name.find_first_of("/\\") != std::string::npos)
    return "nur ein Dateiname, ohne Ordner: " + name;
  if (name.find("..") != std::string::npos) return "\"..\" ist in einem Dateinamen nicht erlaubt: " + name;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || std::string("<>:\"|?*").find(c) != std::string::npos)
      return "ein Zeichen, das Windows in Dateinamen nicht erlaubt: " + name;
  std::string low = lower(name);
  if (low.size() <= 4 || low.compare(low.size() - 4, 4, ".wav") != 0)
    return "der Name muss auf .wav enden: " + name;
  // Windows opens these as devices, whatever their extension.
  std::string stem = low.substr(0, low.find('.'));
  for (const char* device : {"con", "prn", "aux", "nul"})
    if (stem == device) return "unter Windows der Name eines Geräts: " + name;
  if (stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
      stem[3] >= '1' && stem[3] <= '9')
    return "unter Windows der Name eines Geräts: " + name;
  // File systems hold 255 bytes a name; the temporary file's adds 26.
  if (name.size() > 200) return "der Name ist zu lang: " + name;
  return "";
}

ApiAnswer import_sound(const std::string& folder, const std::string& name, bool replace,
                       const std::string& wav) {
  if (folder.empty()) return refusal(409, "kein Projektordner geöffnet");
  std::string why = refused_sound_name(name);
  if (!why.empty()) return refusal(400, why);
  if (!is_riff_wave(wav)) return refusal(400, "keine WAV-Datei (RIFF/WAVE) für " + name);
  fs::path target = path_of(folder) / path_of(name);
  ApiAnswer exists{409, {{"error", "die Datei gibt es schon"}, {"exists", true}, {"path", utf8_of(target)}}, ""};
  std::error_code error;
  // Asked before anything is written; the rename asks again, at once.
  if (!replace && fs::symlink_status(target, error).type() != fs::file_type::not_found) return exists;
  fs::path temporary = path_of(folder) / path_of(name + ".klangbau-" + random_token().substr(0, 16));
  if (!write_new_file(temporary, wav, &why))
    return refusal(500, "konnte " + utf8_of(temporary) + " nicht schreiben: " + why);
  Placed placed = rename_into_place(temporary, target, replace, &why);
  if (placed != Placed::done) fs::remove(temporary, error);
  if (placed == Placed::exists) return exists;
  if (placed == Placed::failed)
    return refusal(500, "konnte " + utf8_of(target) + " nicht anlegen: " + why);
  return {200, {{"name", name}, {"path", utf8_of(target)}, {"bytes", wav.size()}}, ""};
}
