#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quill::test {

// Stands in for the desktop's default browser: records every URL the app hands over, in order.
// Its launcher may be called from any thread.
class FakeBrowser {
 public:
  std::function<void(const std::string&)> launcher() {
    return [this](const std::string& url) {
      std::lock_guard lock(mutex_);
      opened_.push_back(url);
    };
  }

  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::size_t timesOpened(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(opened_.begin(), opened_.end(), url));
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

}  // namespace quill::test
