// The bridge module's entry point: the only symbol the programs resolve in it.
#include "pintra_ui/a11y/atspi.hpp"

extern "C" __attribute__((visibility("default"))) std::expected<std::unique_ptr<pintra_ui::a11y::Adapter>,
                                                                pintra_ui::a11y::AtspiError>
pintra_ui_atspi_create(std::string app_name, pintra_ui::a11y::Handlers handlers) {
  auto a = pintra_ui::a11y::AtspiAdapter::create(std::move(app_name), std::move(handlers));
  if (!a) return std::unexpected(a.error());
  return std::unique_ptr<pintra_ui::a11y::Adapter>(std::move(*a));
}

// The type the programs call through must be the type defined here.
static_assert(std::is_same_v<decltype(&pintra_ui_atspi_create), pintra_ui::a11y::AtspiCreate>);
