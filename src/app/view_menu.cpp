#include "app/view_menu.hpp"

#include "app/main_window.hpp"
#include "app/operator_marker.hpp"
#include "url/url.hpp"

namespace orvane::app {

shell::MenuBar compose_menu_bar(shell::MenuBar defaults, std::string_view product_name, OperatorMarker marker)
{
    shell::Submenu view{.title = std::string(k_view_menu_title), .enabled = true, .items = {}};
    view.items.emplace_back(shell::MenuItem{
        .id = std::string(k_client_item_id),
        .text = std::string(k_client_item_text),
        .enabled = true,
        .accelerator = std::string(k_client_item_accelerator),
    });
    // Made in every case, shown only to operators.
    shell::MenuItem admin{
        .id = std::string(k_admin_item_id),
        .text = std::string(product_name) + " Admin",
        .enabled = true,
        .accelerator = std::string(k_admin_item_accelerator),
    };
    if (marker == OperatorMarker::Present) view.items.emplace_back(std::move(admin));
    defaults.menus.push_back(std::move(view));
    return defaults;
}

std::optional<std::string> view_menu_target(std::string_view item_id, const config::HostSettings& hosts)
{
    if (item_id == k_client_item_id) return hosts.client_app_origin + "/";
    if (item_id == k_admin_item_id) return hosts.admin_app_origin + "/";
    return std::nullopt;
}

void handle_menu_event(shell::Application& app, const config::HostSettings& hosts, std::string_view item_id)
{
    auto target = view_menu_target(item_id, hosts);
    if (!target) return;
    shell::Window* window = app.window(k_main_window_label);
    if (window == nullptr) return;
    auto url = url::Url::parse(*target);
    if (!url) return;
    (void)window->navigate(*url);
}

Status build_menu_bar(shell::Application& app, const config::Configuration& configuration)
{
    auto marker =
        operator_marker_exists(configuration.bundle_identifier()) ? OperatorMarker::Present : OperatorMarker::Absent;
    auto bar = compose_menu_bar(app.default_menu_bar(), configuration.product_name(), marker);
    if (auto set = app.set_menu_bar(bar); !set) return set;
    const config::HostSettings* hosts = &configuration.hosts();
    app.set_menu_event_handler(
        [hosts](shell::Application& a, std::string_view id) { handle_menu_event(a, *hosts, id); });
    return {};
}

}  // namespace orvane::app
