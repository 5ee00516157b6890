/*
 * Turns one MenuPanelState snapshot into the flat, top-to-bottom list of PanelItems a view draws.
 * panelItems calls addTop, which picks the upper section by visiting the session's state variant,
 * then appends a rule and the command rows from addSecondary. The small builders (item, note,
 * buttons, banner and the two button makers) fill only the fields each kind uses and leave the
 * rest at PanelItem's defaults. sameLayout compares two lists while ignoring the values that move
 * during a recording, and MenuPanel::elapsed formats the running time for the recording header.
 */
#include "shell/MenuPanelModel.h"

#include <chrono>
#include <cstdio>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/L10n.h"
#include "core/Paths.h"

namespace quill {
namespace {

using Kind = PanelItem::Kind;
using Action = MenuAction::Kind;
using ButtonKind = VeltoButtonStyle::Kind;

// Every other builder starts from here, so any field it does not set keeps PanelItem's default:
// the top section, no action, quiet tone, level 0 and 13 pt.
PanelItem item(Kind kind, std::string text = {}) {
  PanelItem i;
  i.kind = kind;
  i.text = std::move(text);
  return i;
}

// `secondary` selects the dimmer text colour and `wraps` lets long text run onto more lines; both
// matter for the failure messages below, which set wraps.
PanelItem note(std::string text, double size, bool secondary, bool wraps) {
  PanelItem i = item(Kind::note, std::move(text));
  i.fontSize = size;
  i.secondary = secondary;
  i.wraps = wraps;
  return i;
}

PanelItem buttons(std::vector<PanelButton> list) {
  PanelItem i = item(Kind::buttons);
  i.buttons = std::move(list);
  return i;
}

// The two button makers differ only in style: primary with 36 and true for the single main button,
// or a caller-chosen kind with 28 and false for the small rows of buttons.
PanelButton mainButton(std::string title, Action action) {
  return {std::move(title), action, {ButtonKind::primary, 36, true}};
}
PanelButton smallButton(std::string title, Action action, ButtonKind kind) {
  return {std::move(title), action, {kind, 28, false}};
}

// A banner always carries exactly one small secondary button, so a view can read the action from
// buttons[0].
PanelItem banner(std::string title, std::string button, Action action, Tone tone) {
  PanelItem i = item(Kind::banner, std::move(title));
  i.buttons = {smallButton(std::move(button), action, ButtonKind::secondary)};
  i.tone = tone;
  return i;
}

// The header is always added; the options follow only when the list is open. Their order is
// all-system audio first, then one option per entry of s.apps in list order. Example: open with
// two apps gives four items (header, all system, app, app); open with no apps gives header, all
// system and the hint; closed gives the header alone.
void addSourcePicker(std::vector<PanelItem>& out, const MenuPanelState& s, bool open) {
  PanelItem header = item(Kind::sourceHeader, tr("Record audio from"));
  header.detail = s.source.label();
  header.open = open;
  // Unfolding asks for a fresh list; folding sends nothing.
  if (!open) header.action = MenuAction(Action::refreshApps);
  out.push_back(std::move(header));
  if (!open) return;

  // An option is checked when its source equals the chosen s.source, so exactly one option is
  // checked when that source is in the list, and none when it is an app no longer listed.
  const auto option = [&](AudioSource source, bool playing) {
    PanelItem i = item(Kind::sourceOption, source.label());
    i.checked = source == s.source;
    i.playing = playing;
    i.detail = playing ? tr("Playing") : std::string();
    i.action = MenuAction::chooseSource(std::move(source));
    return i;
  };
  out.push_back(option(AudioSource::allSystem(), false));
  for (const AudioApp& app : s.apps) {
    out.push_back(option(AudioSource::app(app.bundleID, app.name), app.playing));
  }
  if (s.apps.empty()) {
    PanelItem hint = item(Kind::sourceHint, tr("No other app is using audio right now"));
    hint.fontSize = 11;
    hint.secondary = true;
    out.push_back(std::move(hint));
  }
}

// One branch per session state. Each branch appends only to `out`, so the rule and the command
// rows that panelItems adds afterwards always follow the top section.
void addTop(std::vector<PanelItem>& out, const MenuPanelState& s, bool sourceListOpen) {
  std::visit(
      [&](const auto& state) {
        using S = std::decay_t<decltype(state)>;
        if constexpr (std::is_same_v<S, RecordingSession::Idle>) {
          addSourcePicker(out, s, sourceListOpen);
          // The permissions banner comes before the notes banner, and Record is always the last
          // item of the idle top section.
          if (!s.permissionsReady) {
            out.push_back(banner(tr("Permissions not set"), tr("Check"), Action::checkPermissions,
                                 Tone::quiet));
          }
          // The last run made notes: said where the run was shown, until the next one starts.
          if (s.hasNotes) {
            out.push_back(banner(tr("Notes ready"), tr("Open"), Action::openNotes, Tone::quiet));
          }
          out.push_back(buttons({mainButton(tr("Record"), Action::record)}));
        } else if constexpr (std::is_same_v<S, RecordingSession::Recording>) {
          PanelItem header = item(Kind::recordingHeader, tr("Recording"));
          // The elapsed text is taken from the snapshot's `now`, so it moves only when a new
          // snapshot is built.
          header.detail = MenuPanel::elapsed(state.startedAt, s.now);
          out.push_back(std::move(header));
          PanelItem mic = item(Kind::meter, tr("Mic"));
          mic.level = s.mic.level;
          out.push_back(std::move(mic));
          PanelItem system = item(Kind::meter, tr("System"));
          system.level = s.system.level;
          // The silent flag marks the system meter and, below, also adds a warning banner; both
          // depend on the same value.
          system.warning = s.systemSilent;
          out.push_back(std::move(system));
          if (s.recordingSource.application()) {
            out.push_back(note(tr("Only %@", s.recordingSource.label()), 11, true, false));
          }
          // When the system track is silent, the relaunch banner replaces the permissions banner
          // if a restart is needed; the two never appear together.
          if (s.systemSilent) {
            out.push_back(s.systemNeedsRestart ? banner(tr("Needs a relaunch"), tr("Relaunch"),
                                                        Action::relaunch, Tone::warning)
                                               : banner(tr("System silent 10 s"), tr("Check"),
                                                        Action::checkPermissions, Tone::warning));
          }
          out.push_back(buttons({mainButton(tr("Stop"), Action::stop)}));
        } else if constexpr (std::is_same_v<S, RecordingSession::Processing>) {
          // Without a reported step, the plain "Processing" text is shown.
          out.push_back(note(state.step ? tr("Processing: %@", *state.step) : tr("Processing"), 13,
                             true, false));
        } else if constexpr (std::is_same_v<S, RecordingSession::StartFailed>) {
          out.push_back(note(tr("Recording did not start: %@", state.message), 13, false, true));
          out.push_back(
              buttons({smallButton(tr("Retry"), Action::retryStart, ButtonKind::primary),
                       smallButton(tr("Check"), Action::checkPermissions, ButtonKind::secondary)}));
        } else {
          // Reaching this branch means the state is the last alternative. A new alternative added
          // to the session state would land here and stop the build until it has its own branch.
          static_assert(std::is_same_v<S, RecordingSession::ProcessingFailed>);
          // The setup case returns early, so the log note and the extra folder button of the
          // general case are never added to it.
          if (state.setupNeeded) {
            out.push_back(note(tr("No notes yet, the recording is saved in %@",
                                  paths::shown(state.folder)),
                               13, false, true));
            out.push_back(note(state.message, 12, true, true));
            // The next meeting starts from here too: a panel without Record could not start it.
            out.push_back(buttons(
                {smallButton(tr("Open folder"), Action::openFolder, ButtonKind::primary),
                 smallButton(tr("Process again"), Action::reprocess, ButtonKind::secondary),
                 smallButton(tr("Record a new one"), Action::recordNew, ButtonKind::secondary)}));
            return;
          }
          out.push_back(
              note(tr("Notes were not finished, the recording is still here: %@", state.message),
                   13, false, true));
          std::vector<PanelButton> actions{
              smallButton(tr("Process again"), Action::reprocess, ButtonKind::primary),
              smallButton(tr("Record a new one"), Action::recordNew, ButtonKind::secondary)};
          // The script's last line seldom tells the whole story: its log does, in the folder.
          if (state.log) {
            out.push_back(
                note(tr("The processing script's output is in %@", paths::shown(*state.log)), 12,
                     true, true));
            // Open folder is offered only when a log exists, so without a log the failure shows
            // just Process again and Record a new one.
            actions.push_back(
                smallButton(tr("Open folder"), Action::openFolder, ButtonKind::secondary));
          }
          out.push_back(buttons(std::move(actions)));
        }
      },
      s.session);
}

// `first` is the index of the first item added here. The final loop marks only these items as
// secondary, so the top section and the rule keep Section::top.
void addSecondary(std::vector<PanelItem>& out, const MenuPanelState& s) {
  const std::size_t first = out.size();
  const auto row = [&](std::string title, MenuAction action) {
    PanelItem i = item(Kind::row, std::move(title));
    i.action = std::move(action);
    out.push_back(std::move(i));
  };
  // The update row, when present, is always the first command row, above Open.
  if (s.update) row(tr("Update to %@", *s.update), Action::update);
  row(tr("Open Velto"), Action::openMain);
  if (s.hasNotes) row(tr("Notes"), Action::openNotes);
  if (s.canUpload) row(tr("Upload this meeting to the site"), Action::upload);
  // Counts of zero or below add no row; the count is passed as Count so the translated text can
  // pick a plural form.
  if (s.consentCount >= 1) {
    row(tr("%lld waiting for your upload decision", Count{s.consentCount}), Action::askConsent);
  }
  if (s.pendingCount >= 1)
    row(tr("Retry %lld uploads", Count{s.pendingCount}), Action::retryPending);
  row(tr("Folder"), Action::openFolder);
  row(tr("Check permissions"), Action::checkPermissions);
  row(tr("Report"), Action::report);
  out.push_back(item(Kind::separator));
  // A configured cloud gets the account block (the address and Sign out, or Sign in) and its own
  // separator. Otherwise only a config problem adds a note and a separator, so an unconfigured
  // cloud with no problem adds nothing between the two separators' places.
  if (s.cloudConfigured) {
    if (s.email) {
      PanelItem caption = item(Kind::caption, *s.email);
      caption.fontSize = 11;
      caption.secondary = true;
      out.push_back(std::move(caption));
      row(tr("Sign out"), Action::signOut);
    } else {
      row(tr("Sign in"), Action::signIn);
    }
    out.push_back(item(Kind::separator));
  } else if (s.configProblem) {
    out.push_back(note(*s.configProblem, 11, true, true));
    out.push_back(item(Kind::separator));
  }
  row(tr("Quit"), Action::quit);
  // Quit is always the last item of the whole list.
  for (std::size_t i = first; i < out.size(); ++i) out[i].section = PanelItem::Section::secondary;
}

}  // namespace

ToneLook toneLook(Tone tone) {
  // Warning banners use the warning colour, semibold text and the same colour at 0.12 as their
  // background; every other tone gets the secondary paint on the subtle background.
  if (tone == Tone::warning) return {Design::warn, true, Design::warn.at(0.12)};
  return {Paint::secondary(), false, Design::subtle};
}

// Pressed wins over hovered; the enabled flag is ignored, so a disabled row looks like an enabled
// one.
ButtonLook MenuRowStyle::look(bool pressed, bool hovered, bool) const {
  ButtonLook look;
  look.fill = pressed ? Design::press : hovered ? Design::rowHover : Paint::clear();
  look.cornerRadius = 6;
  look.border = Paint::clear();
  look.label = Paint::primary();
  look.inset = 8;
  look.minHeight = 28;
  look.fullWidth = true;
  return look;
}

std::vector<PanelItem> panelItems(const MenuPanelState& state, bool sourceListOpen) {
  std::vector<PanelItem> out;
  addTop(out, state, sourceListOpen);
  out.push_back(item(Kind::rule));
  addSecondary(out, state);
  return out;
}

bool sameLayout(const std::vector<PanelItem>& a, const std::vector<PanelItem>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Copies are needed because the fields are overwritten before the comparison. Items of
    // different kinds still differ even after the detail is copied.
    PanelItem x = a[i], y = b[i];
    x.level = y.level = 0;
    if (x.kind == Kind::recordingHeader) x.detail = y.detail;
    if (x != y) return false;
  }
  return true;
}

namespace MenuPanel {

// Example: 3725 s gives "1:02:05" and 59.9 s truncates to "00:59". Below an hour the minutes stop
// at 59, so 3599 s gives "59:59"; from 3600 s the hours are not padded.
std::string elapsed(WallTime from, WallTime to) {
  long long seconds =
      std::chrono::duration_cast<std::chrono::seconds>(to - from).count();  // toward zero
  // A `to` before `from`, for example a clock set back, shows "00:00" rather than a negative time.
  if (seconds < 0) seconds = 0;
  // Thirty-two bytes hold the widest result, since even the largest long long hour count fits with
  // its ":mm:ss".
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  }
  return text;
}

}  // namespace MenuPanel
}  // namespace quill
