#include "app/main_window.hpp"

#include "app/operator_marker.hpp"
#include "base/try.hpp"
#include "policy/policy.hpp"

namespace orvane::app {
namespace {

// Carries out the policy's answer for a URL the window will not load itself.
void hand_to_system(policy::Decision action, const url::Url& url, const std::weak_ptr<shell::Application>& app)
{
    if (action != policy::Decision::OpenExternally) return;
    auto locked = app.lock();
    if (!locked) return;
    if (auto* opener = locked->url_opener()) opener->open(url.href());
}

shell::Verdict verdict(bool proceed) { return proceed ? shell::Verdict::Proceed : shell::Verdict::Cancel; }

}  // namespace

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
    if (!host || *host != configuration.hosts().admin_app_host) return;
    write_operator_marker(configuration.bundle_identifier());
}

shell::WindowOptions main_window_options(const config::Configuration& configuration,
                                         std::weak_ptr<shell::Application> app)
{
    const config::Configuration* c = &configuration;
    shell::WindowOptions options;
    options.label = k_main_window_label;
    options.initial_page = k_initial_page;
    options.title = configuration.product_name();
    options.inner_size = k_inner_size;
    options.min_inner_size = k_min_inner_size;
    options.placement = shell::Placement::Centered;
    options.user_agent = compose_user_agent(configuration.version_text());
    options.handlers.navigation = [c, app](const url::Url& target) {
        const auto action = policy::decide_navigation(target, c->navigation_hosts());
        hand_to_system(action, target, app);
        return verdict(action == policy::Decision::Allow);
    };
    options.handlers.new_window = [app](const url::Url& requested) {
        hand_to_system(policy::decide_new_window(requested), requested, app);
    };
    options.handlers.download = [c](const shell::DownloadEvent& event) {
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
    ORVANE_TRY(app.create_window(main_window_options(configuration, app.weak_from_this())));
    return {};
}

}  // namespace orvane::app
