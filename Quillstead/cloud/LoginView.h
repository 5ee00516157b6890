#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/SignInService.h"
#include "core/Clock.h"
#include "core/Observable.h"
#include "core/Task.h"

namespace quill {

// The frame around one text field of the sign-in form.
struct FieldBox {
  bool active = false;  // the field has the focus and can be edited
  bool dimmed = false;  // the field is finished and read-only

  // A dimmed field is filled with the foreground at 5 %, any other with the text background.
  double fillOpacity() const { return dimmed ? 0.05 : 1; }
  // An active field has the accent border at 2 points, any other the foreground at 12 %, 1 point.
  bool accentBorder() const { return active; }
  double borderWidth() const { return active ? 2 : 1; }
  bool operator==(const FieldBox&) const = default;
};

// The sign-in form: an e-mail step that asks for a code and a code step that signs in, with the
// resend countdown, the busy state and the failure line. The state lives here and every decision
// the window shows is made here; the window only draws `looks()` and reports what the person did.
// Main thread. Held in a shared_ptr: a request that is running keeps the form alive after its
// window has gone.
class LoginView : public std::enable_shared_from_this<LoginView> {
 public:
  enum class Step { email, code };
  enum class Field { email, code };

  // How long a code is kept at most, in characters.
  static constexpr std::size_t codeLimit = 10;

  LoginView(SignInService& cloud, std::function<void(bool)> done, Clock& clock);
  ~LoginView();

  Step step() const { return step_; }
  const std::string& email() const { return email_; }
  const std::string& code() const { return code_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& error() const { return error_; }
  std::optional<Field> focus() const { return focus_; }

  // Whole seconds until a code may be asked for again, rounded up; 0 when it may.
  std::int64_t left() const;
  bool canSubmit() const;

  // What the person did.
  void setEmail(std::string typed);
  // Passes through the code filter; true when the filter changed the text.
  bool setCode(std::string typed);
  void setFocus(std::optional<Field> field);
  // The primary button, or Return in either field.
  void primary();
  // The "Change" link of the code step.
  void change();
  // The resend link of the code step.
  void resend();
  // The form came into view: focus to the e-mail field and start the one-second tick.
  void appear();
  // The form went away: the tick stops.
  void disappear();

  Task<void> send();
  Task<void> verify();

  // Everything the window draws, decided here.
  struct Looks {
    std::string windowTitle;
    std::string header;
    std::string title;
    std::string lead;
    std::string emailLabel;
    std::string emailPlaceholder;
    bool emailEditable = true;
    FieldBox emailBox;
    bool showChange = false;
    std::string change;
    bool showCode = false;
    std::string codeLabel;
    std::string codePlaceholder;
    FieldBox codeBox;
    std::string sentTo;
    std::string resend;
    bool resendEnabled = false;
    std::string primary;
    bool primaryEnabled = false;
    double primaryFill = 0.3;  // opacity of the button's fill
    bool spinner = false;
    std::string failure;  // a single blank keeps the line's height
    bool showFooter = false;
    std::string footer;
    bool operator==(const Looks&) const = default;
  };
  Looks looks() const;

  // Called after any change of what `looks()` gives.
  [[nodiscard]] Subscription observe(std::function<void()> changed);

 private:
  void changed();
  static Task<void> run(std::shared_ptr<LoginView> self, Step step);
  static Task<void> tick(std::weak_ptr<LoginView> self, Clock* clock);
  std::string trimmedEmail() const;

  SignInService& cloud_;
  std::function<void(bool)> done_;
  Clock& clock_;
  Step step_ = Step::email;
  std::string email_;
  std::string code_;
  bool busy_ = false;
  std::optional<std::string> error_;
  std::optional<Clock::Instant> resendAt_;  // none: the distant past
  Clock::Instant now_;
  std::optional<Field> focus_;
  TaskHandle ticking_;
  Observable<std::uint64_t> generation_{0};
};

}  // namespace quill
