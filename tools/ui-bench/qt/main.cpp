// ui-bench peer: Qt 6 Widgets. The list is a QTreeView over a table model (uniform row
// heights, as a long list should be set up); the grid is 500 QPushButtons whose hover
// fill comes from a style sheet. Rendering is Qt's raster engine flushed through xcb.
#include <QAbstractNativeEventFilter>
#include <QAbstractTableModel>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdint>

#include "uib_common.hpp"

namespace {

class RowsModel final : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& p) const override { return p.isValid() ? 0 : uib::kListRows; }
  int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : 2; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return QString::fromStdString(i.column() == 0 ? uib::row_name(i.row()) : uib::row_detail(i.row()));
  }
  QVariant headerData(int s, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return s == 0 ? QStringLiteral("Name") : QStringLiteral("Detail");
  }
};

// Logs input at the instant the xcb event reaches the application, before Qt routes it.
// Qt reads pointer input through XInput 2, so wheel and motion arrive as generic events.
class InputLog final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    struct Ge {  // the head of xcb_ge_generic_event_t
      std::uint8_t response_type, extension;
      std::uint16_t sequence;
      std::uint32_t length;
      std::uint16_t event_type;
    };
    struct Button {  // the head of xcb_button_press_event_t
      std::uint8_t response_type, detail;
    };
    const auto* g = static_cast<const Ge*>(message);
    const std::uint8_t rt = g->response_type & 0x7f;
    if (rt == 35) {  // XCB_GE_GENERIC: XI_ButtonPress = 4, XI_Motion = 6
      if (g->event_type == 4) uib::log_input("button");
      else if (g->event_type == 6) uib::log_input("motion");
    } else if (rt == 4) {  // core ButtonPress
      const auto* b = static_cast<const Button*>(message);
      uib::log_input(b->detail == 4 || b->detail == 5 ? "wheel" : "button");
    } else if (rt == 6) {  // core MotionNotify
      uib::log_input("motion");
    }
    return false;
  }
};

// Qt paints and flushes the backing store while the top-level handles Expose (the first
// frame, on its QWindow) and UpdateRequest (later ones, posted to the widget). The filter
// handles those events itself, so that it can log the present after the flush; paints
// seen on any widget meanwhile tell a flushing event from one that had nothing to draw.
class PresentLog final : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      painted = true;
      return false;
    }
    if (!inside && (o == window || o == top) && (e->type() == QEvent::UpdateRequest || e->type() == QEvent::Expose)) {
      inside = true;
      window->event(e);
      inside = false;
      if (painted) {
        painted = false;
        uib::log_present();
      }
      return true;
    }
    return false;
  }
  QObject* window = nullptr;
  QObject* top = nullptr;

 private:
  bool inside = false;
};

void watch_presents(QWidget& top, PresentLog& log) {
  for (QWidget* w : top.findChildren<QWidget*>()) w->installEventFilter(&log);
  top.installEventFilter(&log);
  top.winId();  // creates the QWindow
  log.window = top.windowHandle();
  log.top = &top;
  log.window->installEventFilter(&log);
}

}  // namespace

int main(int argc, char** argv) {
  const uib::Scene scene = uib::parse_scene(argc, argv, "uib-qt");
  QApplication app(argc, argv);
  InputLog input_log;
  app.installNativeEventFilter(&input_log);

  QWidget top;
  top.setWindowTitle("uib-qt");
  top.setFixedSize(uib::kWidth, uib::kHeight);
  auto* lay = new QVBoxLayout(&top);
  lay->setContentsMargins(0, 0, 0, 0);
  RowsModel model;
  if (scene == uib::Scene::Grid) {
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    top.setStyleSheet("QPushButton { background: #2a2d35; color: #eee; border: none; }"
                      "QPushButton:hover { background: #3d78d8; }");
    for (int i = 0; i < uib::kGridCols * uib::kGridRows; ++i) {
      auto* b = new QPushButton(QStringLiteral("B%1").arg(i));
      b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
      grid->addWidget(b, i / uib::kGridCols, i % uib::kGridCols);
    }
    lay->addLayout(grid);
  } else {
    auto* view = new QTreeView;
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setAlternatingRowColors(true);
    view->setModel(&model);
    view->header()->resizeSection(0, 300);
    lay->addWidget(view);
  }
  PresentLog present_log;
  watch_presents(top, present_log);
  top.move(0, 0);
  top.show();
  uib::log_renderer("Qt " + std::string(qVersion()) + " raster (QWidgets, " +
                    QApplication::platformName().toStdString() + ")");
  return app.exec();
}
