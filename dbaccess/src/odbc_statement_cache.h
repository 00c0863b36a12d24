// Prepared statements of one connection by their exact text, so that statements run again and
// again are parsed and planned once. The cache is bounded: beyond it, the statement used least
// recently is dropped (and so freed).
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace dbaccess {

template <class Statement>
class StatementCache {
  public:
    explicit StatementCache(size_t capacity) : capacity_(capacity) {}  // at least one
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The statement kept for `sql`, now the most recently used; null when none is kept.
    Statement* Find(const std::string& sql) {
        auto found = index_.find(sql);
        if (found == index_.end())
            return nullptr;
        entries_.splice(entries_.begin(), entries_, found->second);
        return &found->second->second;
    }

    // Keeps `statement` for `sql` (which holds none yet) as the most recently used.
    Statement& Add(const std::string& sql, Statement statement) {
        entries_.emplace_front(sql, std::move(statement));
        index_.emplace(sql, entries_.begin());
        while (entries_.size() > capacity_) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        return entries_.front().second;
    }

    void Remove(const std::string& sql) {
        auto found = index_.find(sql);
        if (found == index_.end())
            return;
        entries_.erase(found->second);
        index_.erase(found);
    }

    void Clear() {
        index_.clear();
        entries_.clear();
    }

    size_t Size() const { return entries_.size(); }

  private:
    using Entry = std::pair<std::string, Statement>;

    size_t capacity_;
    std::list<Entry> entries_;  // the most recently used first
    std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace dbaccess
