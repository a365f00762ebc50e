// The page's state, one session per browser tab: its project folder and its
// runs.  The server hands each API request here, already checked for token
// and Host, and each tab's WebSocket, which gets every value of its runs as
// they come.  A tab is gone when its WebSocket has been closed for a while
// (a reload comes back well within it); then, and only then, its runs end.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "options.h"
#include "run.h"
#include "slot_sounds.h"

// The sending side of a tab's WebSocket.
class Pusher {
 public:
  virtual ~Pusher() = default;
  virtual void push(std::string message) = 0;  // from any thread
  // Several values that go out together, in one frame.
  virtual void push_all(std::vector<std::string> messages) {
    for (std::string& message : messages) push(std::move(message));
  }
  // The tab was opened again elsewhere (a reload whose old socket is not yet
  // closed, a duplicated tab): this socket closes; the newest one has it.
  virtual void taken_over() = 0;
};

struct ApiAnswer {
  int status = 200;
  nlohmann::json body;
  std::string text;  // a plain-text answer (a file's content) instead of body
};

class Tabs {
 public:
  explicit Tabs(const WebOptions& options);
  ~Tabs();  // ends every run

  // `path` starts with /api/; `query` holds the decoded query parameters.
  ApiAnswer handle(const std::string& method, const std::string& path,
                   const std::map<std::string, std::string>& query, const std::string& body);

  // A tab's WebSocket came or went.  False for an unknown tab.  The newest
  // WebSocket of a tab wins.
  bool attach(const std::string& tab, const std::shared_ptr<Pusher>& pusher);
  void detach(const std::string& tab, const Pusher* pusher);
  // Ends the runs of tabs gone longer than the options allow; called often.
  void sweep();
  void end_all_runs();
  size_t run_count();

 private:
  struct Tab {
    std::string folder;
    std::map<int, std::unique_ptr<Run>> runs;
    std::shared_ptr<Pusher> pusher;
    std::chrono::steady_clock::time_point left_at;  // when the pusher went
    // A check's values until its end: the page shows a check once, at its
    // end, and hundreds of values take one frame instead of many.
    std::map<int, std::vector<std::string>> held;
    // The image whose slots the page plays; a new one for a new folder or check.
    std::shared_ptr<SlotSounds> slot_sounds = std::make_shared<SlotSounds>();
    // The files the last check read as edited in the page: the slots play
    // what was checked, saved or not.
    std::map<std::string, std::string> checked_edits;
  };

  ApiAnswer new_tab();
  ApiAnswer open_folder(Tab& tab, const nlohmann::json& request);
  ApiAnswer read_file(Tab& tab, const std::string& name);
  // The page's editor: a file of the folder loaded, and saved.
  ApiAnswer load_file(Tab& tab, const std::string& name);
  ApiAnswer save_file(Tab& tab, const nlohmann::json& request);
  ApiAnswer start_check(const std::string& id, Tab& tab, const nlohmann::json& request);
  ApiAnswer start_write(const std::string& id, Tab& tab, const nlohmann::json& request);
  ApiAnswer start_programming(const std::string& id, Tab& tab, const nlohmann::json& request);
  ApiAnswer cancel(Tab& tab, const nlohmann::json& request);
  // The file list and CV file a run request names: as the page named them,
  // and their paths, which must lie inside the tab's folder.
  struct ProjectFiles {
    std::string list, cv;
    std::string list_path, cv_path;
  };
  bool project_files(const Tab& tab, const nlohmann::json& request, ProjectFiles* files,
                     ApiAnswer* refusal);
  bool inside_folder(const Tab& tab, const std::string& name, std::string* path,
                     ApiAnswer* refusal);
  int start_run(const std::string& id, Tab& tab, RunSpec spec);
  void push(const std::string& tab, int run_id, RunMessage message);
  bool port_in_use(const std::string& port);

  const WebOptions& options_;
  std::mutex mutex_;
  std::map<std::string, Tab> tabs_;
  int next_run_ = 1;
};

// The folders inside `dir` (the home folder when empty), to pick a project
// from: names only, hidden ones left out, in order.
ApiAnswer list_folders(const std::string& dir);
