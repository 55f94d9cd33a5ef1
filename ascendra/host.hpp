// The one way into the host: its automation module Rotavia, the statistics
// window class of Plotvane, the screen size from pyautogui, and the clock and
// sleeps of the module's `time`. Every module global is read at the moment
// of the call, so a host that rebinds one changes the next call.
#pragma once

#include "ascendra/module_state.hpp"
#include "capi/unpack.hpp"

#include <utility>

namespace ascendra {

class Host {
public:
    explicit Host(const Module& module) noexcept : module_(module) {}

    // Rotavia.<operation>(*args)
    template <typename... Args>
    capi::Owned rotavia(Name operation, const Args&... args) const {
        capi::Owned function = module_.global_attribute(Name::Rotavia, operation);
        return capi::call(function, args...);
    }

    // bool(Rotavia.<operation>(*args)), for the host's yes/no questions.
    template <typename... Args>
    bool ask(Name operation, const Args&... args) const {
        return capi::truth(rotavia(operation, args...));
    }

    // pyautogui.size(), which must unpack into exactly (width, height).
    [[nodiscard]] std::array<capi::Owned, 2> screen_size() const {
        capi::Owned size = module_.global_attribute(Name::pyautogui, Name::size);
        capi::Owned answer = capi::call(size);
        return capi::unpack<2>(answer);
    }

    // time.time()
    [[nodiscard]] capi::Owned now() const {
        capi::Owned clock = module_.global_attribute(Name::time, Name::time);
        return capi::call(clock);
    }

    // time.sleep(seconds): the only way the module pauses.
    void sleep(double seconds) const {
        capi::Owned sleep = module_.global_attribute(Name::time, Name::sleep);
        capi::Owned duration = capi::floating(seconds);
        capi::discard(capi::call(sleep, duration));
    }

    [[nodiscard]] const Module& module() const noexcept { return module_; }

private:
    const Module& module_;
};

// The host's statistics window: Plotvane.Plotvane(title, strategy, icon, initial balance).
class StatisticsWindow {
public:
    StatisticsWindow(const Host& host, capi::Borrowed initial_balance)
        : module_(host.module()), window_(open(host.module(), initial_balance)) {}

    // update_graph("Ascendra", spins, balances, stake), then keep_alive().
    void show(capi::Borrowed spins, capi::Borrowed balances, capi::Borrowed stake) const {
        capi::Owned strategy = capi::text("Ascendra");
        capi::discard(capi::call_method(window_, module_.name(Name::update_graph), strategy, spins, balances, stake));
        capi::discard(capi::call_method(window_, module_.name(Name::keep_alive)));
    }
    // The window's own loop, at the close.
    void run() const { capi::discard(capi::call_method(window_, module_.name(Name::run))); }

private:
    static capi::Owned open(const Module& module, capi::Borrowed initial_balance) {
        capi::Owned window_class = module.global_attribute(Name::Plotvane, Name::Plotvane);
        capi::Owned title = capi::text("Live Stats");
        capi::Owned strategy = capi::text("Ascendra");
        capi::Owned icon = capi::text("assets/Rotavia_logo.ico");
        return capi::call(window_class, title, strategy, icon, initial_balance);
    }

    const Module& module_;
    capi::Owned window_;
};

}  // namespace ascendra
