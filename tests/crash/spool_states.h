// What a state of the spool must hold after any crash (the runner's and
// dorVek-spool's crash tests).
#ifndef DORVEK_TESTS_CRASH_SPOOL_STATES_H_
#define DORVEK_TESTS_CRASH_SPOOL_STATES_H_

#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/crash_states.h"

namespace dorvek {

using test::crash::Node;
using test::crash::Told;

inline bool numbered(const std::string& name, uint64_t& number) {
  if (name.size() < 12 || name.find_first_not_of("0123456789") < 12) return false;
  number = std::strtoull(name.substr(0, 12).c_str(), nullptr, 10);
  return true;
}

// Every place a delivered file can be: name -> the nodes holding it.
inline void findDelivered(const Node& folder, const std::string& where, const std::set<std::string>& names,
                   std::map<std::string, std::vector<std::pair<std::string, const Node*>>>& found) {
  for (const auto& [name, node] : folder.entries) {
    if (name[0] == '.') continue;
    if (node.type == Node::Type::kDirectory) {
      findDelivered(node, where + name + "/", names, found);
    } else if (names.count(name)) {
      found[name].push_back({where + name, &node});
    }
  }
}

// Every delivered file (name -> bytes) in one place, whole; every line in
// sentLines in a published list or one still in its claim, no list twice;
// the counter above every number a name carries.
inline std::string checkSpool(const Node& root, const std::map<std::string, std::string>& delivered,
                       const std::set<std::string>& sentLines) {
  // Each file in one place, whole.
  std::set<std::string> names;
  for (const auto& [name, bytes] : delivered) names.insert(name);
  std::map<std::string, std::vector<std::pair<std::string, const Node*>>> found;
  for (const char* folder : {"inbox", "work", "done", "failed"}) {
    if (const Node* f = root.find(folder)) findDelivered(*f, std::string(folder) + "/", names, found);
  }
  for (const auto& [name, bytes] : delivered) {
    const auto& places = found[name];
    if (places.size() != 1) return name + " is in " + std::to_string(places.size()) + " places";
    if (places[0].second->bytes != bytes) {
      return places[0].first + " holds " + std::to_string(places[0].second->bytes.size()) + " of its " +
             std::to_string(bytes.size()) + " bytes";
    }
  }
  // The lists the recalculation gets or the next run publishes.
  std::vector<std::string> lists;
  if (const Node* outbox = root.find("outbox")) {
    for (const auto& [name, node] : outbox->entries) {
      if (name[0] != '.') lists.push_back(node.bytes);
    }
  }
  if (const Node* work = root.find("work")) {
    for (const auto& [claim, folder] : work->entries) {
      for (const auto& [name, node] : folder.entries) {
        if (name.starts_with(".list-")) lists.push_back(node.bytes);
      }
    }
  }
  std::set<std::string> distinct;
  std::string all;
  for (const std::string& list : lists) {
    if (!list.empty() && !distinct.insert(list).second) return "a list twice";
    all += list.substr(0, list.rfind('\n') + 1);
  }
  for (const std::string& line : sentLines) {
    if (all.find(line) == std::string::npos) return "a stored booking's day not in any list: " + line;
  }
  // The counter above every number in use.
  uint64_t counter = 1;
  if (const Node* sequence = root.find("sequence")) {
    char* end = nullptr;
    counter = std::strtoull(sequence->bytes.c_str(), &end, 10);
    if (counter == 0 || *end != '\n') return "the counter reads \"" + sequence->bytes + "\"";
  }
  const auto below = [&](const Node& folder, const std::string& where) -> std::string {
    for (const auto& [name, node] : folder.entries) {
      uint64_t n = 0;
      std::string digits = name;
      for (const char* prefix : {"rzl-", ".list-", ".failed-"}) {
        if (digits.starts_with(prefix)) digits = digits.substr(std::string(prefix).size());
      }
      if (numbered(digits, n) && n >= counter) {
        return where + name + " carries a number the counter (" + std::to_string(counter) + ") hands out again";
      }
    }
    return "";
  };
  for (const char* folder : {"outbox", "work", "done", "failed"}) {
    const Node* f = root.find(folder);
    if (!f) continue;
    if (std::string wrong = below(*f, std::string(folder) + "/"); !wrong.empty()) return wrong;
    if (std::string(folder) == "outbox") continue;
    for (const auto& [claim, inside] : f->entries) {
      if (std::string wrong = below(inside, std::string(folder) + "/" + claim + "/"); !wrong.empty()) return wrong;
    }
  }
  return "";
}

// The tree without the lock file, whose bytes nobody reads.
inline std::string withoutLock(Node root) {
  root.entries.erase("lock");
  std::string text;
  std::function<void(const Node&, const std::string&)> walk = [&](const Node& n, const std::string& at) {
    text += at + (n.type == Node::Type::kDirectory ? "/\n" : ":" + n.bytes + "\n");
    for (const auto& [name, child] : n.entries) walk(child, at + "/" + name);
  };
  walk(root, "");
  return text;
}

}  // namespace dorvek

#endif  // DORVEK_TESTS_CRASH_SPOOL_STATES_H_
