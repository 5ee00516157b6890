#pragma once

#include <cstdint>

namespace quill {

// A colour with straight (not premultiplied) alpha, each channel 0 to 1.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static constexpr Rgba hex(std::uint32_t rgb, double alpha = 1) {
    return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, alpha};
  }
  constexpr Rgba withAlpha(double a) const { return {red, green, blue, a}; }
  bool operator==(const Rgba&) const = default;
};

// A colour as a view asks for it. Most follow the theme, so the platform resolves them against
// the widget that draws: `primary` is its foreground, `secondary` the dimmed foreground,
// `windowBackground` and `controlBackground` the theme's window and view backgrounds.
struct Paint {
  enum class Source { clear, primary, secondary, windowBackground, controlBackground, fixed };
  Source source = Source::clear;
  double opacity = 1;  // multiplies the source's own alpha
  Rgba color{};        // only for `fixed`

  static constexpr Paint clear() { return {Source::clear, 0, {}}; }
  static constexpr Paint primary(double opacity = 1) { return {Source::primary, opacity, {}}; }
  static constexpr Paint secondary(double opacity = 1) { return {Source::secondary, opacity, {}}; }
  static constexpr Paint windowBackground() { return {Source::windowBackground, 1, {}}; }
  static constexpr Paint controlBackground() { return {Source::controlBackground, 1, {}}; }
  static constexpr Paint fixed(Rgba color, double opacity = 1) {
    return {Source::fixed, opacity, color};
  }
  constexpr Paint at(double newOpacity) const { return {source, newOpacity, color}; }
  bool operator==(const Paint&) const = default;
};

// The ease-out or linear curve of a change, and how long it takes.
struct Animation {
  enum class Curve { linear, easeOut };
  Curve curve = Curve::easeOut;
  double seconds = 0;

  // Progress 0..1 of the curve after `elapsed` seconds.
  double progress(double elapsed) const;
  bool operator==(const Animation&) const = default;
};

// The palette and animation constants the app's views share. Green, orange and red are the
// GNOME palette's; every other colour follows the GTK theme.
namespace Design {
inline constexpr Paint rowHover = Paint::primary(0.05);
inline constexpr Paint press = Paint::primary(0.1);
inline constexpr Paint subtle = Paint::primary(0.04);
inline constexpr Paint line = Paint::primary(0.1);
inline constexpr Rgba green = Rgba::hex(0x33d17a);
inline constexpr Rgba orange = Rgba::hex(0xff7800);
inline constexpr Rgba red = Rgba::hex(0xe01b24);
inline constexpr Paint ok = Paint::fixed(green);
inline constexpr Paint warn = Paint::fixed(orange);
inline constexpr Paint rec = Paint::fixed(red);
inline constexpr Animation hoverOut{Animation::Curve::easeOut, 0.15};
inline constexpr Animation press100{Animation::Curve::easeOut, 0.1};
}  // namespace Design

}  // namespace quill
