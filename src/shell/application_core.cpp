#include "shell/application_core.hpp"

#include <utility>

#include "base/try.hpp"
#include "shell/boundary.hpp"

namespace orvane::shell {

ApplicationCore::ApplicationCore(ApplicationParts parts, MenuPlatform platform)
    : m_parts(std::move(parts))
    , m_platform(platform)
{
}

ApplicationCore::~ApplicationCore() = default;

Status ApplicationCore::start()
{
    if (auto started = start_native(); !started) return started;
    for (auto& facility : m_parts.facilities) {
        if (auto initialized = facility->initialize(*this); !initialized) return initialized;
    }
    return {};
}

MenuBar ApplicationCore::default_menu_bar() const { return shell::default_menu_bar(m_platform, m_parts.info.name); }

void ApplicationCore::set_menu_event_handler(MenuEventHandler handler) { m_menu_handler = std::move(handler); }

Result<Window*> ApplicationCore::create_window(WindowOptions options)
{
    if (options.label.empty()) return fail(ErrorKind::Other, "a window needs a label");
    if (m_windows.contains(options.label))
        return fail(ErrorKind::Other, "a window labelled \"" + options.label + "\" exists already");
    std::unique_ptr<Window> opened = ORVANE_TRY(open_window(options));
    Window* result = opened.get();
    m_windows.emplace(options.label, std::move(opened));
    return result;
}

Window* ApplicationCore::window(std::string_view label)
{
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

UrlOpener* ApplicationCore::url_opener()
{
    for (auto& facility : m_parts.facilities)
        if (UrlOpener* opener = facility->url_opener()) return opener;
    return nullptr;
}

void ApplicationCore::menu_item_chosen(std::string_view item_id) { tell_menu_item(m_menu_handler, *this, item_id); }

Status ApplicationCore::run_setup_step()
{
    if (m_setup_ran) return {};
    m_setup_ran = true;
    Status result = shell::run_setup_step(m_parts.setup, *this);
    if (!result) m_setup_result = result;
    return result;
}

std::unique_ptr<Window> ApplicationCore::take_window(Window& window)
{
    auto found = m_windows.find(window.label());
    if (found == m_windows.end() || found->second.get() != &window) return nullptr;
    std::unique_ptr<Window> taken = std::move(found->second);
    m_windows.erase(found);
    return taken;
}

void ApplicationCore::close_all()
{
    while (!m_windows.empty()) {
        auto it = m_windows.begin();
        std::unique_ptr<Window> window = std::move(it->second);
        m_windows.erase(it);
        close_window(std::move(window));
    }
    // Facilities go last and in reverse order of registration.
    while (!m_parts.facilities.empty()) m_parts.facilities.pop_back();
}

Result<std::shared_ptr<Application>> start_application(std::shared_ptr<ApplicationCore> app)
{
    ORVANE_TRY(app->start());
    return std::shared_ptr<Application>(std::move(app));
}

}  // namespace orvane::shell
