/*
 * Implements the shell's interfaces in memory: calls leave their arguments in public fields for a
 * test to read, and run_result and fail_title choose outcomes in advance. FakeApplication owns its
 * windows by label and hands out plain pointers and references to them, which stay valid while the
 * map entry exists.
 */
#pragma once
// A recording stand-in for the window shell, for tests of the application's assembly without a display.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace orvane::app::testing {

class FakeWindow final : public shell::Window {
public:
    explicit FakeWindow(std::string label)
        : m_label(std::move(label))
    {
    }
    const std::string& label() const override { return m_label; }
    Status navigate(const url::Url& url) override
    {
        calls.push_back("navigate " + url.href());
        return {};
    }
    Status set_title(std::string_view title) override
    {
        // Recorded before the refusal, so a test sees the attempt even when it fails.
        calls.push_back("set_title " + std::string(title));
        if (fail_title) return fail(ErrorKind::Other, "title refused");
        return {};
    }
    Status unminimize() override
    {
        calls.push_back("unminimize");
        // Fails on every call, so that a caller which gives up on this error is noticed.
        return fail(ErrorKind::Other, "ignored by the caller");
    }
    Status focus() override
    {
        calls.push_back("focus");
        return {};
    }

    std::vector<std::string> calls;
    bool fail_title = false;

private:
    std::string m_label;
};

class RecordingOpener final : public shell::UrlOpener {
public:
    void open(std::string_view url_text) override { opened.emplace_back(url_text); }
    std::vector<std::string> opened;
};

class FakeApplication final : public shell::Application {
public:
    shell::MenuBar default_menu_bar() const override
    {
        shell::MenuBar bar;
        bar.menus.push_back({"Orvane", true, {shell::StandardItem{shell::StandardAction::Quit, "Quit Orvane", ""}}});
        bar.menus.push_back(
            {"View", true, {shell::StandardItem{shell::StandardAction::ToggleFullScreen, "Toggle Full Screen", ""}}});
        return bar;
    }
    Status set_menu_bar(const shell::MenuBar& bar) override
    {
        // Replaces any earlier bar; menu_bar stays empty until the first call.
        menu_bar = bar;
        return {};
    }
    void set_menu_event_handler(shell::MenuEventHandler handler) override { menu_handler = std::move(handler); }
    Result<shell::Window*> create_window(shell::WindowOptions options) override
    {
        // Checked first, so a refused window leaves no entry in `created`.
        if (windows.contains(options.label)) return fail(ErrorKind::Other, "label taken");
        auto window = std::make_unique<FakeWindow>(options.label);
        // Taken before the move into the map. The window itself stays where it is on the heap, so
        // the pointer remains good.
        shell::Window* result = window.get();
        windows.emplace(options.label, std::move(window));
        // Moved last, because the lines above still read the label.
        created.push_back(std::move(options));
        return result;
    }
    shell::Window* window(std::string_view label) override
    {
        // The map's default ordering has no lookup by string_view, hence the temporary string.
        auto found = windows.find(std::string(label));
        return found == windows.end() ? nullptr : found->second.get();
    }
    shell::UrlOpener* url_opener() override { return &opener; }
    Status run() override { return run_result; }

    FakeWindow& add_window(const std::string& label)
    {
        // For a label already present, emplace() changes nothing and the existing window is
        // returned. Windows added this way do not appear in `created`.
        auto [it, inserted] = windows.emplace(label, std::make_unique<FakeWindow>(label));
        return *it->second;
    }

    Status run_result;  // what run() reports: success, or the setup step's error
    std::optional<shell::MenuBar> menu_bar;
    shell::MenuEventHandler menu_handler;
    std::map<std::string, std::unique_ptr<FakeWindow>> windows;
    std::vector<shell::WindowOptions> created;
    RecordingOpener opener;
};

}  // namespace orvane::app::testing
