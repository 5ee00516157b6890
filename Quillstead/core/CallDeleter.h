#pragma once

namespace quill {

// One deleter for every C handle: std::unique_ptr<SNDFILE, Call<sf_close>>.
template <auto Fn>
struct Call {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};

}  // namespace quill
