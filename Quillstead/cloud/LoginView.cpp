/*
 * Drives the sign-in form. Setters and actions change the state and bump a generation counter that
 * observers watch, and looks() turns the state into what the window draws. Requests run as
 * coroutines spawned over a shared_ptr to the form, so the form outlives its window while a
 * request is pending. The one-second tick holds only a weak_ptr and ends when the form is gone.
 * `now_` is the clock reading the countdown uses; the tick refreshes it, and so does the end of
 * each request.
 */
#include "cloud/LoginView.h"

#include "cloud/NumericText.h"
#include "core/L10n.h"

namespace quill {

using namespace std::chrono_literals;

LoginView::LoginView(SignInService& cloud, std::function<void(bool)> done, Clock& clock)
    : cloud_(cloud), done_(std::move(done)), clock_(clock), now_(clock.now()) {}

LoginView::~LoginView() { ticking_.cancel(); }

// Rounds up: 59.2 s remaining gives 59 whole seconds plus 1, so 60. Exactly 59 s gives 59.
std::int64_t LoginView::left() const {
  if (!resendAt_ || *resendAt_ <= now_) return 0;
  const auto remaining = *resendAt_ - now_;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining);
  return whole.count() + (remaining > whole ? 1 : 0);
}

bool LoginView::canSubmit() const {
  if (step_ == Step::email)
    return email_.find('@') != std::string::npos && email_.find('.') != std::string::npos &&
           left() == 0;
  std::size_t characters = 0;
  // Counts UTF-8 lead bytes (any byte not of the form 10xxxxxx), so at least six characters are
  // needed.
  for (unsigned char c : code_) characters += (c & 0xC0) != 0x80;
  return characters > 5;
}

void LoginView::changed() { generation_.set(generation_.get() + 1); }

Subscription LoginView::observe(std::function<void()> changed) {
  return generation_.observe([changed = std::move(changed)](const std::uint64_t&) { changed(); });
}

void LoginView::setEmail(std::string typed) {
  // The e-mail is locked during the code step, and an identical text notifies no one.
  if (step_ != Step::email || typed == email_) return;
  email_ = std::move(typed);
  changed();
}

bool LoginView::setCode(std::string typed) {
  std::string kept = keepNumbers(typed, codeLimit);
  // Compared with what was typed, not with the stored code, so a rejected keystroke reports true
  // even when nothing stored changed.
  const bool filtered = kept != typed;
  if (kept != code_) {
    code_ = std::move(kept);
    changed();
  }
  return filtered;
}

void LoginView::setFocus(std::optional<Field> field) {
  if (field == focus_) return;
  focus_ = field;
  changed();
}

std::string LoginView::trimmedEmail() const {
  const auto first = email_.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = email_.find_last_not_of(" \t");
  return email_.substr(first, last - first + 1);
}

void LoginView::primary() {
  // The busy guard stops a second click from starting a second request.
  if (!canSubmit() || busy_) return;
  // shared_from_this requires that a shared_ptr already owns the form; the task keeps it alive
  // until the request ends.
  spawn(run(shared_from_this(), step_));
}

void LoginView::resend() {
  if (step_ != Step::code || left() > 0 || busy_) return;
  // A resend is the e-mail step's send again, which restarts the countdown when it succeeds.
  spawn(run(shared_from_this(), Step::email));
}

Task<void> LoginView::run(std::shared_ptr<LoginView> self, Step step) {
  if (step == Step::email) {
    auto sending = self->send();
    co_await sending;
  } else {
    auto verifying = self->verify();
    co_await verifying;
  }
}

void LoginView::change() {
  if (step_ != Step::code) return;
  // resendAt_ is kept, so a running countdown still blocks Send on the e-mail step.
  step_ = Step::email;
  code_.clear();
  error_.reset();
  focus_ = Field::email;
  changed();
}

void LoginView::appear() {
  focus_ = Field::email;
  now_ = clock_.now();
  // Any earlier tick is cancelled first, so only one runs.
  ticking_.cancel();
  ticking_ = spawn(tick(weak_from_this(), &clock_));
  changed();
}

void LoginView::disappear() { ticking_.cancel(); }

Task<void> LoginView::tick(std::weak_ptr<LoginView> weak, Clock* clock) {
  while (true) {
    {
      auto self = weak.lock();
      // The strong reference lives only inside this block, so a sleeping tick never keeps the form
      // alive.
      if (!self) co_return;
      const auto before = self->left();
      self->now_ = clock->now();
      // Observers hear only when the shown whole-second count changes.
      if (self->left() != before) self->changed();
    }
    auto sleeping = sleepFor(*clock, 1s);
    co_await sleeping;
  }
}

Task<void> LoginView::send() {
  busy_ = true;
  error_.reset();
  changed();
  auto asking = cloud_.sendCode(trimmedEmail());
  auto refusal = co_await asking;
  if (!refusal) {
    // On success a fresh 60 s wait starts, and now_ is read again, so left() shows 60.
    resendAt_ = clock_.now() + 60s;
    now_ = clock_.now();
    step_ = Step::code;
    code_.clear();
    focus_ = Field::code;
  } else {
    error_ = refusal->text;
    if (refusal->waitSeconds)
      resendAt_ = clock_.now() + std::chrono::seconds(*refusal->waitSeconds);
    now_ = clock_.now();
  }
  busy_ = false;
  changed();
}

Task<void> LoginView::verify() {
  busy_ = true;
  error_.reset();
  changed();
  auto asking = cloud_.verify(trimmedEmail(), code_);
  auto refusal = co_await asking;
  if (refusal) {
    error_ = *refusal;
    busy_ = false;
    changed();
    co_return;
  }
  // Stays busy: the window closes now.
  if (done_) done_(true);
}

LoginView::Looks LoginView::looks() const {
  Looks l;
  const bool codeStep = step_ == Step::code;
  l.windowTitle = tr("Velto Sign in");
  l.header = tr("Velto");
  l.title = codeStep ? tr("Enter the code") : tr("Sign in or sign up");
  l.lead = codeStep ? tr("The code went to %@. If it is not there, check your junk mail", email_)
                    : tr("Enter your email and we will send you a code. The first sign-in creates "
                         "your account");
  l.emailLabel = tr("Email");
  l.emailPlaceholder = tr("name@example.com");
  l.emailEditable = !codeStep;
  // Active only with the focus in the e-mail step; dimmed throughout the code step.
  l.emailBox = {focus_ == Field::email && !codeStep, codeStep};
  l.showChange = codeStep;
  l.change = tr("Change");
  l.showCode = codeStep;
  l.codeLabel = tr("Code");
  l.codePlaceholder = tr("••••••••");
  l.codeBox = {codeStep && focus_ == Field::code, false};
  l.sentTo = tr("Sent to %@", email_);
  const std::int64_t wait = left();
  l.resend = wait > 0 ? tr("Resend in %lld s", wait) : tr("Resend code");
  l.resendEnabled = codeStep && wait == 0 && !busy_;
  if (codeStep)
    l.primary = tr("Sign in");
  else
    l.primary = wait > 0 ? tr("Send in %lld s", wait) : tr("Send code");
  const bool submit = canSubmit();
  l.primaryEnabled = submit && !busy_;
  // The fill follows canSubmit, not busy_, so a busy form keeps its full fill while it is
  // disabled.
  l.primaryFill = submit ? 0.88 : 0.3;
  l.spinner = busy_;
  l.failure = error_.value_or(" ");
  l.showFooter = !codeStep;
  l.footer =
      tr("Recording does not need an account. Signing in only uploads notes to your account on the "
         "site");
  return l;
}

}  // namespace quill
