/*
 * Lets a window take a file dropped anywhere on it. One event filter sits on the window and on the
 * children that accept drops; it asks dropped_file whether the drag carries an existing local
 * file, and on a drop passes that path to the callback. Other drags go on to the widget as usual.
 */
#include "app/file_drop.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace tarnwick {

namespace {

class FileDropFilter : public QObject {
public:
    FileDropFilter(QObject* parent, std::function<void(const QString&)> on_file)
        : QObject(parent), on_file_(std::move(on_file)) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                // Without a file the event is left to the widget, so dragging text into a text
                // field still works.
                if (dropped_file(drag->mimeData()).isEmpty())
                    return false;
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const QString path = dropped_file(drop->mimeData());
                if (path.isEmpty())
                    return false;
                // Copy tells the drag's source that its file stays where it is; a move could make
                // it delete the file.
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                on_file_(path);
                return true;
            }
            default:
                return false;
        }
    }

private:
    std::function<void(const QString&)> on_file_;
};

}  // namespace

QString dropped_file(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls())
        return {};
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        // Folders and missing files are skipped, and of several files the first one wins.
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

void accept_file_drops(QWidget* window, std::function<void(const QString& path)> on_file) {
    // The window owns the filter as its parent and deletes it with itself.
    auto* filter = new FileDropFilter(window, std::move(on_file));
    window->setAcceptDrops(true);
    window->installEventFilter(filter);
    // Widgets that take drops themselves (text fields, the log panel) would get the file first.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->acceptDrops())
            child->installEventFilter(filter);
    }
}

}  // namespace tarnwick
