#pragma once

#include <string>
#include <vector>

#include "core/Observable.h"
#include "permissions/PermissionReadiness.h"

namespace quill::testing {

// The permission state from a script, ready to record until a test says otherwise; refreshes
// are counted and, given a log of calls, written into it.
class FakePermissionCenter final : public PermissionReadiness {
 public:
  FakePermissionCenter() = default;
  explicit FakePermissionCenter(std::vector<std::string>& calls) : calls_(&calls) {}

  bool ready = true;
  bool grantedThisRun = false;
  int refreshes = 0;
  ChangeSignal changes;

  bool readyToRecord() const override { return ready; }
  bool systemAudioGrantedThisRun() const override { return grantedThisRun; }
  void refresh() override {
    ++refreshes;
    if (calls_) calls_->push_back("permissions refresh");
  }
  Subscription observe(std::function<void()> changed) override {
    return changes.observe(std::move(changed));
  }

 private:
  std::vector<std::string>* calls_ = nullptr;
};

}  // namespace quill::testing
