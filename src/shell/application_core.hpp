#pragma once
// The application as both backends share it: what the builder collected, the facilities and their
// start-up loop, the windows by label, the URL opener's lookup, the setup and quit steps, the menu handler
// and the teardown order. A backend derives from it and adds only its native part: starting the toolkit,
// making and closing its windows, menus and the event loop. Main thread only, as the Application.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/default_menus.hpp"
#include "shell/shell.hpp"

namespace orvane::shell {

class ApplicationCore : public Application {
public:
    ApplicationCore(ApplicationParts parts, MenuPlatform platform);
    ~ApplicationCore() override;

    // Starts the toolkit (start_native), then initialises the facilities in registration order. Fails with
    // the toolkit's error or the first facility's.
    Status start();

    MenuBar default_menu_bar() const final;
    void set_menu_event_handler(MenuEventHandler handler) final;
    // Refuses an empty or taken label before the backend makes anything.
    Result<Window*> create_window(WindowOptions options) final;
    Window* window(std::string_view label) final;
    UrlOpener* url_opener() final;

    // Hands an activated menu item to the menu handler.
    void menu_item_chosen(std::string_view item_id);

protected:
    virtual Status start_native() = 0;
    // Makes and shows the window for `options` (its handlers are the backend's to take); the label is
    // valid and unused.
    virtual Result<std::unique_ptr<Window>> open_window(WindowOptions& options) = 0;
    // Closes a window that the application lets go of as it ends.
    virtual void close_window(std::unique_ptr<Window> window) = 0;

    const ApplicationParts& parts() const { return m_parts; }

    // Runs the setup step the first time only (setup_ran tells); its failure is what run() then returns.
    Status run_setup_step();
    bool setup_ran() const { return m_setup_ran; }
    const Status& setup_result() const { return m_setup_result; }
    // The quit step, taken at most once; empty once taken or when there is none.
    QuitStep take_quit_step() { return std::exchange(m_parts.quit, nullptr); }

    // The open window that is `window`, taken out of the application; null when it is not one of them.
    std::unique_ptr<Window> take_window(Window& window);
    template <class Visit>
    void for_each_window(Visit&& visit)
    {
        for (auto& [label, window] : m_windows) visit(*window);
    }
    // The teardown a backend's destructor calls once its own event sources are off: every window closed
    // (close_window), then the facilities in reverse order of registration.
    void close_all();

private:
    ApplicationParts m_parts;
    MenuPlatform m_platform;
    MenuEventHandler m_menu_handler;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    bool m_setup_ran = false;
    Status m_setup_result;  // what run() returns: the setup step's error, if it failed
};

// Starts a backend's new application (start()) and hands it out as ApplicationBuilder::build()'s result.
// build() itself is the backend's: each backend defines it to make its own application from the builder's
// parts, so the core refers to no backend and links without one.
Result<std::shared_ptr<Application>> start_application(std::shared_ptr<ApplicationCore> app);

}  // namespace orvane::shell
