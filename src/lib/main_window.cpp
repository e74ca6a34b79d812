/*
 * Describes the main window, with its handlers, and has the shell create it. The navigation,
 * new-window and download handlers pass each URL to the policy, and the first two also give it a
 * bridge to the shell's opener. A finished page load resets the title and, on the admin host,
 * writes the operator marker. The handlers share the caller's configuration by pointer and refer
 * to the application weakly.
 */
#include "lib/main_window.hpp"

#include "lib/operator_marker.hpp"
#include "policy/policy.hpp"

namespace orvane::app {
namespace {

// The policy's view of the shell's opener; a missing opener opens nothing.
class OpenerBridge final : public policy::UrlOpener {
public:
    explicit OpenerBridge(const std::weak_ptr<shell::Application>& app)
    {
        // When the application is already gone, the pointer stays null and open() does nothing.
        if (auto locked = app.lock()) m_opener = locked->url_opener();
    }
    void open(std::string_view url_text) override
    {
        if (m_opener != nullptr) m_opener->open(url_text);
    }

private:
    shell::UrlOpener* m_opener = nullptr;
};

shell::Verdict verdict(bool proceed) { return proceed ? shell::Verdict::Proceed : shell::Verdict::Cancel; }

}  // namespace

// Version "1.2.3" gives the base agent followed by " OrvaneDesktop/1.2.3".
std::string compose_user_agent(std::string_view version)
{
    std::string agent(k_base_user_agent);
    agent += " OrvaneDesktop/";
    agent += version;
    return agent;
}

void on_page_load(shell::Window& window, const shell::PageLoad& load, const config::Configuration& configuration)
{
    if (load.phase != shell::LoadPhase::Finished) return;
    (void)window.set_title(configuration.product_name());
    auto host = load.url.host();
    // The host must match exactly, so a subdomain of the admin host writes no marker, nor does a
    // URL without a host.
    if (!host || *host != configuration.hosts().admin_app_host()) return;
    write_operator_marker(configuration.bundle_identifier());
}

shell::WindowOptions main_window_options(const config::Configuration& configuration,
                                         std::weak_ptr<shell::Application> app)
{
    // The handlers copy this pointer, not the configuration, and can run after this function
    // returns, so the configuration must outlive them.
    const config::Configuration* c = &configuration;
    shell::WindowOptions options;
    options.label = k_main_window_label;
    options.initial_page = k_initial_page;
    options.title = configuration.product_name();
    options.inner_size = k_inner_size;
    options.min_inner_size = k_min_inner_size;
    options.placement = shell::Placement::Centered;
    options.user_agent = compose_user_agent(configuration.version_text());
    // The application is captured weakly because a strong reference would keep it alive for as
    // long as the handlers exist.
    options.handlers.navigation = [c, app](const url::Url& target) {
        OpenerBridge opener(app);
        return verdict(policy::decide_navigation(target, c->navigation_hosts(), opener));
    };
    options.handlers.new_window = [app](const url::Url& requested) {
        OpenerBridge opener(app);
        (void)policy::decide_new_window(requested, opener);
    };
    options.handlers.download = [c](const shell::DownloadEvent& event) {
        // A finished download passes without a host check; the policy judges the other event
        // kinds.
        if (event.kind == shell::DownloadEvent::Kind::Finished) return shell::Verdict::Proceed;
        return verdict(policy::decide_download(event.url, c->navigation_hosts()));
    };
    options.handlers.page_load = [c](shell::Window& window, const shell::PageLoad& load) {
        on_page_load(window, load, *c);
    };
    return options;
}

Status build_main_window(shell::Application& app, const config::Configuration& configuration)
{
    // weak_from_this() is empty unless a shared_ptr owns the application, and the handlers would
    // then open nothing externally.
    auto window = app.create_window(main_window_options(configuration, app.weak_from_this()));
    if (!window) return std::unexpected(window.error());
    return {};
}

}  // namespace orvane::app
