// The figure view: a vertex dragged with the mouse (and the change undone),
// the middle button as Shift, the wheel's steps, a move that comes too
// soon, the context menu and the user-interface options, the arrow keys,
// the idle timer and the busy flag, the cursor table and the paint.

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "figures/scale.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "shell/documents/ov_view.h"
#include "tests/gui/figures/document_fixture.h"

namespace {

using figure_test::DocumentFixture;
using orv::gui::OVDoc;
using orv::gui::OVView;

class FigureView : public DocumentFixture {
protected:
    void SetUp() override {
        savedFigureFont_ = orv::gui::screenFigureFont();
        DocumentFixture::SetUp();
    }
    void TearDown() override {
        OVView::popupTracker = nullptr;
        DocumentFixture::TearDown();
        // The figure font is the process's: the next suites find it as it was.
        orv::gui::setScreenFigureFont(savedFigureFont_);
    }
    QFont savedFigureFont_;

    // Opens a fixture and paints its view once (the instance laid out for
    // the window through the screen device).
    OVDoc* openPainted(const char* name) {
        OVDoc* doc = open(name);
        if (doc == nullptr || doc->view() == nullptr) return nullptr;
        EXPECT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
        doc->view()->repaint();
        EXPECT_GT(doc->view()->paints(), 0);
        return doc;
    }

    orv::OVInstance* instance(OVDoc* doc) { return orv::findInstance(host_.memory, doc->instanceId()); }

    // A variable of the document's instance, through ovvariables.
    double variable(OVDoc* doc, const char* name) {
        output_.text.clear();
        const std::string command = "fvVars = ovvariables(" + std::to_string(doc->instanceId()) +
                                    "); fprintf('<%.17g>\\n', fvVars." + name + ");";
        EXPECT_EQ(orv::runCommand(&session_, command), 0) << output_.text.toStdString();
        const qsizetype open = output_.text.lastIndexOf(QLatin1Char('<'));
        const qsizetype close = output_.text.lastIndexOf(QLatin1Char('>'));
        if (open < 0 || close <= open) return std::nan("");
        return output_.text.mid(open + 1, close - open - 1).toDouble();
    }

    // The pixel of a data point in subplot k.
    QPointF pixelOf(OVDoc* doc, double x, double y, int k = 0) {
        const orv::OVInstance* r = instance(doc);
        double px = 0, py = 0;
        if (r != nullptr) orv::mapToPixels(r->subplots[k].scale, &x, &y, nullptr, 1, &px, &py, nullptr);
        return QPointF(px, py);
    }

    QPointF centreOf(OVDoc* doc, int k) {
        const double* o = instance(doc)->subplots[k].scale.outerRect;
        return QPointF((o[0] + o[1]) / 2, (o[2] + o[3]) / 2);
    }

    void mouse(QWidget* view, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, modifiers);
        QCoreApplication::sendEvent(view, &event);
    }

    // A press at from, a move to to and a release there, with one button.
    void drag(QWidget* view, QPointF from, QPointF to, Qt::MouseButton button, Qt::KeyboardModifiers modifiers) {
        mouse(view, QEvent::MouseButtonPress, from, button, button, modifiers);
        mouse(view, QEvent::MouseMove, to, Qt::NoButton, button, modifiers);
        mouse(view, QEvent::MouseButtonRelease, to, button, Qt::NoButton, modifiers);
    }

    void wheel(QWidget* view, QPointF at, int delta) {
        QWheelEvent event(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view, &event);
    }

    void rightClick(QWidget* view, QPointF at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at.toPoint(), view->mapToGlobal(at.toPoint()));
        QCoreApplication::sendEvent(view, &event);
    }
};

TEST_F(FigureView, DraggingAVertexChangesItAndUndoRestoresIt) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    ASSERT_EQ(variable(doc, "x"), 3);
    ASSERT_EQ(variable(doc, "y"), 4);
    EXPECT_FALSE(doc->isModified());
    const QPointF from = pixelOf(doc, 3, 4);
    const QPointF to = pixelOf(doc, 6, 7);
    ASSERT_TRUE(view->rect().contains(from.toPoint()) && view->rect().contains(to.toPoint()));

    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(view->buttonHeld());
    EXPECT_EQ(QWidget::mouseGrabber(), view);
    mouse(view, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->buttonHeld());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_NEAR(variable(doc, "x"), 6, 1e-6);
    EXPECT_NEAR(variable(doc, "y"), 7, 1e-6);
    EXPECT_TRUE(doc->isModified());

    // Ctrl+Z: the Undo command, enabled now.
    orv::gui::CommandState state;
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdViewUndo, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdViewUndo));
    EXPECT_EQ(variable(doc, "x"), 3);
    EXPECT_EQ(variable(doc, "y"), 4);
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdViewRedo, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdViewRedo));
    EXPECT_NEAR(variable(doc, "x"), 6, 1e-6);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(FigureView, PressOffTheVertexHoldsNothing) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    // Outside every subplot: nothing to do, no capture.
    mouse(view, QEvent::MouseButtonPress, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(view->buttonHeld());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    mouse(view, QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(variable(doc, "x"), 3);
}

// Zoom mode: Shift zooms out. A middle-button drag does what a Shift+left
// drag does, and not what a left drag does.
TEST_F(FigureView, MiddleButtonDragEqualsShiftLeftDrag) {
    struct Variant {
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    };
    const Variant variants[] = {{Qt::MiddleButton, Qt::NoModifier},
                                {Qt::LeftButton, Qt::ShiftModifier},
                                {Qt::LeftButton, Qt::NoModifier}};
    std::vector<std::array<double, 2>> ranges;
    for (const Variant& v : variants) {
        OVDoc* doc = openPainted("view_figure.ov");
        ASSERT_NE(doc, nullptr);
        host_.memory->actionMode = 2;
        const QPointF from = pixelOf(doc, 4, 4);
        drag(doc->view(), from, from + QPointF(2, 1), v.button, v.modifiers);
        EXPECT_FALSE(doc->view()->buttonHeld());
        double lo = 0, hi = 0;
        orv::getVisibleXRange(instance(doc)->subplots[0].scale, &lo, &hi);
        ranges.push_back({lo, hi});
        host_.memory->actionMode = 1;
        delete doc->frame();
    }
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_DOUBLE_EQ(ranges[0][0], ranges[1][0]);
    EXPECT_DOUBLE_EQ(ranges[0][1], ranges[1][1]);
    // Zooming out widens the range, zooming in narrows it.
    EXPECT_GT(ranges[1][1] - ranges[1][0], 10);
    EXPECT_LT(ranges[2][1] - ranges[2][0], 10);
}

TEST_F(FigureView, WheelStepsReachTheScrollHandler) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    const QPointF at = pixelOf(doc, 2, 8);
    struct Case {
        int delta;
        double steps;
    };
    // 120 a notch, positive away from the user.
    const Case cases[] = {{120, -1}, {-120, 1}, {60, -0.5}, {-60, 0.5}, {240, -2}};
    for (const Case& c : cases) {
        wheel(doc->view(), at, c.delta);
        EXPECT_EQ(variable(doc, "scroll"), c.steps) << c.delta;
    }
}

TEST_F(FigureView, DragStepTooSoonKeepsTheCaptureAndTheHeldState) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    // The next move may come only after a long wait.
    host_.memory->mouseRateLimit = 1e6;
    const QPointF from = pixelOf(doc, 3, 4);
    mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(view->buttonHeld());
    // The first step passes (nothing to wait for yet), the second is too soon.
    mouse(view, QEvent::MouseMove, pixelOf(doc, 5, 5), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(view->buttonHeld());
    mouse(view, QEvent::MouseMove, pixelOf(doc, 8, 8), Qt::NoButton, Qt::LeftButton);
    EXPECT_TRUE(view->buttonHeld());
    EXPECT_EQ(QWidget::mouseGrabber(), view);
    mouse(view, QEvent::MouseButtonRelease, pixelOf(doc, 8, 8), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(view->buttonHeld());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    // Only the first step moved the vertex.
    EXPECT_NEAR(variable(doc, "x"), 5, 1e-6);
    EXPECT_NEAR(variable(doc, "y"), 5, 1e-6);
}

TEST_F(FigureView, ContextMenuSelectsAndShowsTheFigureOptions) {
    OVDoc* doc = openPainted("view_four.ov");
    ASSERT_NE(doc, nullptr);
    orv::OVInstance* r = instance(doc);
    ASSERT_EQ(r->gridRows * r->gridCols, 4);
    r->selection = 0x1;
    // What was shown: the menu's title and its first two items.
    QStringList shown;
    OVView::popupTracker = [&shown](QMenu* menu, const QPoint&) {
        const QList<QAction*> items = menu->actions();
        QString first = items.value(0) != nullptr && items.value(0)->menu() != nullptr
                            ? QStringLiteral("popup ") + items.value(0)->menu()->title()
                            : QStringLiteral("item");
        QString second = items.value(1) != nullptr && items.value(1)->isSeparator() ? QStringLiteral("separator")
                                                                                    : QStringLiteral("item");
        shown << menu->title() + QLatin1Char('|') + first + QLatin1Char('|') + second;
    };
    rightClick(doc->view(), centreOf(doc, 3));
    // The figure options with "&Plots" and a separator at the top.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("|popup &Plots|separator"))) << shown[0].toStdString();
    EXPECT_EQ(orv::singleSelectedSubplot(&host_.memory, doc->instanceId()), 3);
}

TEST_F(FigureView, WithoutFigureOptionsOnlyThePlotsPopupIsShown) {
    OVDoc* doc = openPainted("view_four_noopt.ov");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(instance(doc)->uiOptions & 0x11, 0x10);
    QStringList shown;
    OVView::popupTracker = [&shown](QMenu* menu, const QPoint&) { shown << menu->title(); };
    rightClick(doc->view(), centreOf(doc, 2));
    EXPECT_EQ(shown, QStringList{QStringLiteral("&Plots")});
    EXPECT_EQ(orv::singleSelectedSubplot(&host_.memory, doc->instanceId()), 2);
}

TEST_F(FigureView, BothUserInterfaceBitsMeanNoMenuAndNoSelection) {
    OVDoc* doc = openPainted("view_four_nomenu.ov");
    ASSERT_NE(doc, nullptr);
    orv::OVInstance* r = instance(doc);
    ASSERT_EQ(r->uiOptions & 0x11, 0x11);
    ASSERT_EQ(r->gridRows * r->gridCols, 4);
    r->selection = 0x1;
    int shown = 0;
    OVView::popupTracker = [&shown](QMenu*, const QPoint&) { ++shown; };
    rightClick(doc->view(), centreOf(doc, 3));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(instance(doc)->selection, 0x1);
}

TEST_F(FigureView, UpArrowReachesTheUpKeyHandler) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(variable(doc, "key"), 0);
    // Down is another code: the handler of "up" does not run.
    QTest::keyClick(doc->view(), Qt::Key_Down);
    EXPECT_EQ(variable(doc, "key"), 0);
    QTest::keyClick(doc->view(), Qt::Key_Up);
    EXPECT_EQ(variable(doc, "key"), 1);
}

TEST_F(FigureView, IdleHandlerRunsOnTheTimerButNeverWhileBusy) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    const double before = variable(doc, "ticks");
    // Busy: many ticks go by without the handler.
    host_.memory->handlerRunning = 1;
    for (int i = 0; i < 10; ++i) QTest::qWait(20);
    host_.memory->handlerRunning = 0;
    EXPECT_EQ(variable(doc, "ticks"), before);
    // Not busy: the timer runs it.
    double after = before;
    for (int i = 0; i < 200 && after == before; ++i) {
        QTest::qWait(20);
        after = variable(doc, "ticks");
    }
    EXPECT_GT(after, before);
}

// Nothing runs inside a busy runtime: a redraw request waits until the
// handler that runs is done.
TEST_F(FigureView, TimerServesRedrawRequestsOnlyWhenNotBusy) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    host_.memory->handlerRunning = 1;
    instance(doc)->flags |= orv::kInstRedrawRequested;
    for (int i = 0; i < 10; ++i) QTest::qWait(20);
    EXPECT_NE(instance(doc)->flags & orv::kInstRedrawRequested, 0);
    host_.memory->handlerRunning = 0;
    for (int i = 0; i < 200 && (instance(doc)->flags & orv::kInstRedrawRequested) != 0; ++i) QTest::qWait(20);
    EXPECT_EQ(instance(doc)->flags & orv::kInstRedrawRequested, 0);
}

TEST_F(FigureView, CursorCodesGiveTheirShapes) {
    struct Case {
        int code;
        Qt::CursorShape shape;
    };
    const Case standard[] = {{0, Qt::ArrowCursor},     {9, Qt::ArrowCursor},      {6, Qt::SizeAllCursor},
                             {7, Qt::SizeHorCursor},   {8, Qt::SizeVerCursor},    {10, Qt::SizeVerCursor},
                             {11, Qt::SizeVerCursor},  {12, Qt::SizeHorCursor},   {13, Qt::SizeHorCursor},
                             {14, Qt::SizeFDiagCursor}, {17, Qt::SizeFDiagCursor}, {15, Qt::SizeBDiagCursor},
                             {16, Qt::SizeBDiagCursor}};
    for (const Case& c : standard) {
        QCursor cursor;
        ASSERT_TRUE(OVView::cursorForCode(c.code, &cursor)) << c.code;
        EXPECT_EQ(cursor.shape(), c.shape) << c.code;
    }
    // Images of our own: codes sharing a resource share the image, the
    // others differ from each other.
    const int own[] = {1, 2, 3, 4, 5, 18, 20, 21, 22, 23};
    std::vector<QImage> images;
    for (int code : own) {
        QCursor cursor;
        ASSERT_TRUE(OVView::cursorForCode(code, &cursor)) << code;
        EXPECT_EQ(cursor.shape(), Qt::BitmapCursor) << code;
        const QImage image = cursor.pixmap().toImage();
        EXPECT_FALSE(image.isNull()) << code;
        for (const QImage& other : images) EXPECT_NE(image, other) << code;
        images.push_back(image);
    }
    QCursor orbit, orbitToo;
    ASSERT_TRUE(OVView::cursorForCode(18, &orbit));
    ASSERT_TRUE(OVView::cursorForCode(19, &orbitToo));
    EXPECT_EQ(orbit.pixmap().toImage(), orbitToo.pixmap().toImage());
    // Above 23 (and below 0) the cursor stays as it is.
    QCursor untouched(Qt::WaitCursor);
    EXPECT_FALSE(OVView::cursorForCode(24, &untouched));
    EXPECT_FALSE(OVView::cursorForCode(-1, &untouched));
    EXPECT_EQ(untouched.shape(), Qt::WaitCursor);
}

TEST_F(FigureView, PaintShowsTheFigure) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    EXPECT_EQ(view->drawnWidth(), view->width());
    EXPECT_EQ(view->drawnHeight(), view->height());
    const QImage& image = view->backBuffer().image;
    ASSERT_EQ(image.size(), view->size());
    // The horizontal line at y = 5: dark pixels along it.
    int dark = 0;
    for (double x = 1; x <= 9; x += 1) {
        const QPoint p = pixelOf(doc, x, 5).toPoint();
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy) {
            const QColor c = image.pixelColor(p.x(), p.y() + dy);
            found = c.lightness() < 200;
        }
        if (found) ++dark;
    }
    EXPECT_EQ(dark, 9);
    // Off every line, inside the plot: not the line's colour.
    const QPoint empty = pixelOf(doc, 8, 2).toPoint();
    EXPECT_GT(image.pixelColor(empty).lightness(), 240);
}

TEST_F(FigureView, ProgramFigureGetsMarginsForItsTickLabels) {
    // The window is painted empty first; the plot command then lays the
    // figure out again, between paints, while the screen table is current
    // without a drawing: the text is measured all the same, so the tick
    // labels get their room.
    host_.memory->createWindow = orv::gui::createFigureWindow;
    ASSERT_EQ(orv::runCommand(&session_, "figure;"), 0) << output_.text.toStdString();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    OVDoc* doc = orv::gui::ovDocuments()[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
    doc->view()->repaint();
    ASSERT_EQ(orv::runCommand(&session_, "plot(1:10);"), 0) << output_.text.toStdString();
    orv::gui::updateInstanceWindows();
    doc->view()->repaint();
    // Room left of and below the plot for the labels "10" and "1".
    const QPointF one = pixelOf(doc, 1, 1);
    EXPECT_GT(one.x(), 15) << one.x();
    EXPECT_LT(one.y(), doc->view()->height() - 15) << one.y();
}

TEST_F(FigureView, AChangedDrawingIsLaidOutAgainAtTheNextPaint) {
    // Each case paints the figure, leaves its subplots' rectangles stale (as
    // a change made between paints does), and paints again at the same
    // size: with the mark of a changed drawing the subplots are laid out
    // again, without it the paint only draws.
    host_.memory->createWindow = orv::gui::createFigureWindow;
    ASSERT_EQ(orv::runCommand(&session_, "figure; subplot(211); plot(1:10); subplot(212); plot([3 1 2]);"), 0)
        << output_.text.toStdString();
    orv::gui::updateInstanceWindows();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    OVDoc* doc = orv::gui::ovDocuments()[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
    doc->view()->repaint();
    struct Case {
        const char* name;
        bool marked;
        bool laidOut;
    };
    const Case cases[] = {{"drawing changed", true, true}, {"nothing changed", false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        doc->view()->repaint();
        std::array<std::array<double, 4>, 2> outer{}, plot{};
        for (int s = 0; s < 2; ++s) {
            for (int i = 0; i < 4; ++i) {
                outer[s][i] = instance(doc)->subplots[s].scale.outerRect[i];
                plot[s][i] = instance(doc)->subplots[s].scale.plotRect[i];
            }
            orv::setSubplotRect(instance(doc)->subplots[s].scale, 1, 2, 1, 2);
        }
        const int32_t pendingBefore = instance(doc)->flags & orv::kInstResizePending;
        if (k.marked) instance(doc)->flags |= orv::kInstRepaint;
        doc->view()->repaint();
        for (int s = 0; s < 2; ++s) {
            for (int i = 0; i < 4; ++i) {
                if (k.laidOut) {
                    EXPECT_DOUBLE_EQ(instance(doc)->subplots[s].scale.outerRect[i], outer[s][i]);
                    EXPECT_DOUBLE_EQ(instance(doc)->subplots[s].scale.plotRect[i], plot[s][i]);
                } else {
                    EXPECT_DOUBLE_EQ(instance(doc)->subplots[s].scale.outerRect[i], i < 2 ? i + 1.0 : i - 1.0);
                }
            }
        }
        // The mark is taken by the paint; the same size is no resize.
        EXPECT_EQ(instance(doc)->flags & orv::kInstRepaint, 0);
        EXPECT_EQ(instance(doc)->flags & orv::kInstResizePending, pendingBefore);
        // The stale rectangles go for the next case.
        instance(doc)->flags |= orv::kInstRepaint;
        doc->view()->repaint();
    }
}

TEST_F(FigureView, CommandsIntoAShownFigureShowAtTheNextPaint) {
    // After each command the figure's window is asked to paint (the
    // program's post-command processing), and the paint shows the new
    // drawing at the same window size: a second line, clf and a line
    // after it, a new subplot grid.
    host_.memory->createWindow = orv::gui::createFigureWindow;
    ASSERT_EQ(orv::runCommand(&session_, "figure; plot([2 2]);"), 0) << output_.text.toStdString();
    orv::gui::updateInstanceWindows();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    OVDoc* doc = orv::gui::ovDocuments()[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(doc->view()->window()));
    doc->view()->repaint();
    // Dark pixels of the last paint within two pixels of a data point of
    // subplot k.
    auto darkNear = [&](double x, double y, int k = 0) {
        const QImage& image = doc->view()->backBuffer().image;
        const QPoint p = pixelOf(doc, x, y, k).toPoint();
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const QPoint q(p.x() + dx, p.y() + dy);
                if (image.valid(q) && image.pixelColor(q).lightness() < 160) return true;
            }
        }
        return false;
    };
    struct Point {
        double x, y;
        int subplot;
        bool dark;
    };
    struct Case {
        const char* command;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"plot(1:10);", {{5, 5, 0, true}, {1.5, 2, 0, true}, {8, 2, 0, false}}},
        {"plot([10 1]);", {{5, 5, 0, true}, {1.5, 5.5, 0, true}, {1.2, 8.2, 0, true}, {8, 2, 0, false}}},
        {"clf; plot([4 8 4]);", {{1.5, 6, 0, true}, {2.5, 6, 0, true}, {1.5, 5.5, 0, false}}},
        {"subplot(211); plot([1 3]); subplot(212); plot([3 1]);",
         {{1.5, 2, 0, true}, {1.5, 2, 1, true}, {1.2, 1.4, 0, true}, {1.2, 2.6, 1, true}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        const int64_t width = doc->view()->drawnWidth();
        const int64_t height = doc->view()->drawnHeight();
        ASSERT_EQ(orv::runCommand(&session_, k.command), 0) << output_.text.toStdString();
        orv::gui::updateInstanceWindows();
        const int paints = doc->view()->paints();
        QTest::qWait(50);
        EXPECT_GT(doc->view()->paints(), paints);
        EXPECT_EQ(doc->view()->drawnWidth(), width);
        EXPECT_EQ(doc->view()->drawnHeight(), height);
        for (const Point& p : k.points) {
            EXPECT_EQ(darkNear(p.x, p.y, p.subplot), p.dark) << p.x << ", " << p.y << " in " << p.subplot;
        }
    }
    // A resized window is laid out for its new size.
    doc->frame()->resize(doc->frame()->width() - 40, doc->frame()->height() - 30);
    QTest::qWait(50);
    doc->view()->repaint();
    EXPECT_EQ(doc->view()->drawnWidth(), doc->view()->width());
    EXPECT_EQ(doc->view()->drawnHeight(), doc->view()->height());
    EXPECT_TRUE(darkNear(1.5, 2, 0));
    EXPECT_TRUE(darkNear(1.5, 2, 1));
}

TEST_F(FigureView, SelectAllSelectsEverySubplot) {
    OVDoc* doc = openPainted("view_four.ov");
    ASSERT_NE(doc, nullptr);
    orv::gui::CommandState state;
    ASSERT_TRUE(doc->view()->onUpdateCommand(orv::gui::kIdViewSelectAll, &state));
    EXPECT_TRUE(state.enabled);
    instance(doc)->selection = 0;
    ASSERT_TRUE(doc->view()->onCommand(orv::gui::kIdViewSelectAll));
    EXPECT_EQ(instance(doc)->selection & 0xF, 0xF);
}

TEST_F(FigureView, FigureFontIsChosenKeptAndGivenToTheScreenDevice) {
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    OVView* view = doc->view();
    const std::string key = orv::platform::applicationSettingsKey("orvaline-gui");
    // Cancelled: nothing changes.
    const QFont before = view->figureFont();
    ASSERT_TRUE(view->onCommand(orv::gui::kIdViewFigureFont));
    EXPECT_EQ(view->figureFont(), before);
    EXPECT_EQ(store_->readInt(key, "FigFontSize", 0), 0);
    // Chosen: the view's font, the screen device's, and the settings.
    QFont chosen(QStringLiteral("DejaVu Serif"));
    chosen.setPointSizeF(14);
    prompter_.fontReplies.push_back(chosen);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdViewFigureFont));
    EXPECT_EQ(prompter_.calls.filter(QStringLiteral("font|")).size(), 2);
    EXPECT_EQ(view->figureFont().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(view->font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(orv::gui::screenFigureFont().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(store_->readString(key, "FigFontName", ""), "DejaVu Serif");
    EXPECT_EQ(store_->readInt(key, "FigFontSize", 0), -14);
    // A view made now starts with the stored font.
    OVDoc* second = open("view_figure.ov");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->view()->figureFont().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(second->view()->figureFont().pointSizeF(), 14);
}

}  // namespace

// A figure font size out of range in the settings is read as the largest
// size (96), not as a font too large for any tick label to fit.
TEST_F(FigureView, FigureFontSizeOutOfRangeIsClamped) {
    const std::string key = orv::platform::applicationSettingsKey("orvaline-gui");
    for (int32_t stored : {INT32_MIN, INT32_MAX, int32_t(-5000)}) {
        store_->setInt(key, "FigFontSize", stored);
        OVDoc* doc = openPainted("view_figure.ov");
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->view()->figureFont().pointSizeF(), 96) << stored;
        delete doc->frame();
    }
    store_->setInt(key, "FigFontSize", -12);
    OVDoc* doc = openPainted("view_figure.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->view()->figureFont().pointSizeF(), 12);
}
