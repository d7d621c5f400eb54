/*
 * Builds QActions from ActionDef data, parents each one to the window and adds it there, gives it
 * a picture by index from an icon list loaded on first use, makes menu entries that mirror
 * actions, and creates toolbar buttons. The picture index is stored as a dynamic property on the
 * action, so imageIndex can read it back. That is how a caller tells which picture an action
 * shows. A menu gets MenuEntry objects bound to actions rather than the actions themselves, and
 * each exclusive group is rebuilt inside that menu.
 */
#include "actionkit.h"

#include <QAction>
#include <QActionGroup>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <map>

#include "menuentry.h"

namespace {

// Property name shared by imageIndex and setImageIndex.
constexpr char kImageIndexProperty[] = "ImageIndex";

// Pictures in image-index order.
constexpr const char* kImageFiles[] = {
    "format.svg",        // 0 capture pin format
    "filter.svg",        // 1 capture filter settings
    "preset1.svg",       // 2
    "preset2.svg",       // 3
    "fullscreen.svg",    // 4
    "marker.svg",        // 5
    "videocapture.svg",  // 6
    "snapshot.svg",      // 7
    "snapshotas.svg",    // 8
    "recording.svg",     // 9 shown by the video capture action while recording
};

// The list positions follow kImageFiles, so an index means the same picture everywhere.
const QList<QIcon>& imageList() {
  // Loaded on first use: icons need the application to exist.
  static const QList<QIcon> images = [] {
    QList<QIcon> list;
    for (const char* file : kImageFiles)
      list.append(QIcon(QStringLiteral(":/images/") + QLatin1String(file)));
    return list;
  }();
  return images;
}

}  // namespace

QAction* createAction(const ActionDef& def, QActionGroup* group, QWidget* window) {
  auto* action = new QAction(QString::fromLatin1(def.caption), window);
  action->setObjectName(def.name);
  // With an empty hint no tooltip is set, and QAction falls back to its text.
  if (*def.hint) action->setToolTip(QString::fromLatin1(def.hint));
  action->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut)));
  if (def.image >= 0) setImageIndex(action, def.image);
  action->setCheckable(def.checkable);
  if (group) group->addAction(action);
  // Disabling as well as hiding keeps the shortcut of a hidden action from firing.
  if (def.hidden) {
    action->setVisible(false);
    action->setEnabled(false);
  }
  if (def.tag) setTag(action, def.tag);
  window->addAction(action);
  return action;
}

int imageIndex(const QAction* action) {
  const QVariant v = action->property(kImageIndexProperty);
  // -1 when setImageIndex was never called on the action.
  return v.isValid() ? v.toInt() : -1;
}

void setImageIndex(QAction* action, int index) {
  const QList<QIcon>& images = imageList();
  // The index is stored even when it is out of range, so imageIndex reports it while the icon is
  // empty.
  action->setProperty(kImageIndexProperty, index);
  action->setIcon(index >= 0 && index < images.size() ? images[index] : QIcon());
}

QList<QAction*> addEntries(QMenu* menu, const QString& prefix,
                           std::initializer_list<MenuItem> items) {
  QList<QAction*> added;
  // Entries of an exclusive group are grouped in the menu too, so that they show as radio items.
  std::map<QActionGroup*, QActionGroup*> groups;
  for (const MenuItem& item : items) {
    QAction* entry;
    if (!item.action) {
      entry = menu->addSeparator();
    } else {
      entry = new MenuEntry(item.action, menu);
      entry->setObjectName(item.name ? QString::fromLatin1(item.name)
                                     : prefix + item.action->objectName().remove("Action"));
      if (item.tag) setTag(entry, item.tag);
      if (QActionGroup* group = item.action->actionGroup()) {
        // The map reference is null on first lookup, so each source group gets one menu-local
        // group per call, shared by all its entries.
        QActionGroup*& own = groups[group];
        if (!own) own = new QActionGroup(menu);
        own->addAction(entry);
      }
      menu->addAction(entry);
    }
    // Separators are returned too, so the list lines up with items.
    added.append(entry);
  }
  return added;
}

QToolButton* createToolButton(const char* name, QAction* action) {
  // Created without a parent; whoever places it in a layout or toolbar takes ownership.
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setDefaultAction(action);
  b->setIconSize(kToolIconSize);
  b->setAutoRaise(true);
  b->setMinimumSize(kToolButtonSize);
  return b;
}
