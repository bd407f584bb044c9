/*
 * Builds the main window's four pages (backup status, backup progress, restore selection, restore
 * progress) as widgets on the main window's client and bottom panels. Each widget is tagged with
 * its page number under kPageProperty and hidden once built. ShowPage records the current page,
 * counts the visit, starts or stops the band animation and reloads the restore set. The two trees
 * are rebuilt by FillTree from LibraryTreeRows; the restore tree adds stored folders and files
 * lazily from one TRestoreTreeModel per library, cached in restore_models_. A check goes through
 * TreeItemChanged to the bound set, and a queued refill then redraws the tree, while filling_
 * keeps the tree's own changes from being taken as user checks.
 */
#include "ui/form_tabs.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <functional>
#include <set>
#include <string>

#include "core/log.h"
#include "core/message_box.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "mainwin/dialog_rules.h"
#include "mainwin/main_rules.h"
#include "selection/libraries.h"
#include "selection/selection_model.h"
#include "selection/server_libraries.h"
#include "selection/restore_tree_model.h"
#include "ui/accessible.h"
#include "ui/form_mainwin.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"
#include "ui/web_links.h"

namespace {

// Interval of the band timer; each tick advances frame_counter_ by one, so about 33 frames a
// second are asked for.
constexpr int kAnimationMs = 30;
// The strip stacks kFrames frames vertically, each kFrameHeight rows tall: 98 × 100 gives an image
// 9800 pixels high, cut one frame at a time in PaintBand.
constexpr int kFrameHeight = 100;
constexpr int kFrames = 98;
constexpr unsigned kHeadingColour = 3418136;  // Windows BGR value
// Design width, scaled when used; CollapseTrees sets the same width back after shrinking the tree
// to zero.
constexpr int kLibraryTreeWidth = 280;
constexpr int kRestoreTreeWidth = 331;
constexpr unsigned kShapeLineColour = 12881486;  // Windows BGR value
// Shared with CollapseTrees, which gives the rule back this width when the trees are shown again.
constexpr int kShapeLine1Width = 289;
constexpr int kTreeIndent = 14;
// Design height of every row in both trees, passed through Scaled as each row's size hint.
constexpr int kTreeRowHeight = 24;
// PaintBand subtracts this from the band's panel position to get box coordinates: the backup band
// at (215, 88) lands at (126, 14) inside the box.
constexpr QPoint kPaintBoxAt(89, 74);  // both progress pages' band, on the client panel

// What a tree item carries: a library row its library; a folder or file row of the restore
// tree its row in the library's model; a library row whose rows below are not made yet.
constexpr int kLibraryRole = Qt::UserRole;
// Holds the row index in the library's TRestoreTreeModel; only folder and file rows of the restore
// tree carry it, and ItemKey and TreeItemChanged test its presence.
constexpr int kModelRowRole = Qt::UserRole + 1;
// True while a row may have children not made yet; FillRestoreRows clears it before filling, so
// each row is filled at most once per tree build.
constexpr int kUnfilledRole = Qt::UserRole + 2;

// Usage code of a page for CountPageVisit; any other view gives nullptr, and ShowPage then counts
// no visit.
const char* PageCode(int page) {
  switch (page) {
    case kViewBackup:
      return "B";
    case kViewBackupRunning:
      return "BP";
    case kViewRestore:
      return "R";
    case kViewRestoreRunning:
      return "RP";
    default:
      return nullptr;
  }
}

QColor Heading() { return QColor::fromRgb(WindowsColorToRgb(kHeadingColour)); }

// The moving band of the progress pages: our own strip of 98 frames of 100 pixels, drawn once.
QImage MakeStrip() {
  // 300 pixels wide leaves room for a block at the greatest x of 279 plus its 16-pixel width.
  QImage strip(300, kFrameHeight * kFrames, QImage::Format_ARGB32_Premultiplied);
  strip.fill(Qt::transparent);
  QPainter painter(&strip);
  painter.setRenderHint(QPainter::Antialiasing);
  for (int f = 0; f < kFrames; ++f) {
    const int top = f * kFrameHeight;
    // A stream of small blocks travelling from the computer (left) to the service (right).
    for (int b = 0; b < 5; ++b) {
      // Each block moves 4 pixels per frame and wraps within 260: for frame 10, block 2 gives 20 +
      // (40 + 104) % 260 = 164.
      const int x = 20 + ((f * 4 + b * 52) % 260);
      // Each block has its own fixed opacity: for b = 0 to 4 this gives 90, 120, 150, 180 and 210.
      const int alpha = 90 + (b * 30) % 160;
      painter.setBrush(QColor(56, 130, 200, alpha));
      painter.setPen(Qt::NoPen);
      // Blocks sit 40 rows into each 100-row frame, so the band stays in the middle of the frame.
      painter.drawRoundedRect(QRectF(x, top + 40, 16, 16), 3, 3);
    }
  }
  return strip;
}

// The picture under the band: this computer on the left and the backup service, a cloud, on
// the right, on a transparent ground so the page's own colour shows around them.
QImage MakeBackground() {
  // The same 543 × 195 design size as the paint boxes, so it is drawn at (0, 0) and fills them
  // after scaling.
  QImage image(543, 195, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor outline(90, 125, 165);
  const QColor fill(225, 236, 248);
  const QColor screen(120, 170, 215);
  painter.setPen(QPen(outline, 2));
  // The computer: a screen on a stand.
  painter.setBrush(fill);
  painter.drawRoundedRect(QRectF(40, 22, 120, 84), 6, 6);
  painter.setBrush(screen);
  painter.drawRect(QRectF(50, 31, 100, 64));
  painter.setBrush(fill);
  painter.drawRect(QRectF(91, 106, 18, 14));
  painter.drawRoundedRect(QRectF(68, 120, 64, 7), 3, 3);
  // The service: a cloud of three rounded parts on a flat base.
  QPainterPath cloud;
  // Winding fill and the simplified() call below merge the overlapping parts into one outline, so
  // no inner arcs are stroked.
  cloud.setFillRule(Qt::WindingFill);
  cloud.addEllipse(QRectF(392, 52, 58, 48));
  cloud.addEllipse(QRectF(422, 26, 72, 68));
  cloud.addEllipse(QRectF(470, 50, 56, 50));
  cloud.addRoundedRect(QRectF(410, 66, 96, 34), 12, 12);
  painter.setBrush(fill);
  painter.drawPath(cloud.simplified());
  return image;
}

}  // namespace

// Both progress pages' boxes hand painting to PaintBand, so they share one strip, one background
// and one frame counter; backup_ chooses the band's place and direction.
class TFormTabs::TPaintBox : public QWidget {
 public:
  TPaintBox(TFormTabs& tabs, bool backup, QWidget* parent) : QWidget(parent), tabs_(tabs), backup_(backup) {}

 protected:
  void paintEvent(QPaintEvent*) override { tabs_.PaintBand(*this, backup_); }

 private:
  TFormTabs& tabs_;
  bool backup_;
};

// Parented to the main window, so it goes with it; the page widgets are built before the timer is
// wired and the background drawn.
TFormTabs::TFormTabs(TFormMain& main) : QObject(&main), main_(main) {
  setObjectName(QStringLiteral("FormTabs"));
  Build();
  anim_timer_.setInterval(kAnimationMs);
  connect(&anim_timer_, &QTimer::timeout, this, [this] { AnimationTick(); });
  background_ = MakeBackground();
}

TFormTabs::~TFormTabs() = default;

// Creates every widget of the four pages in one pass; the handlers and the final hiding loop come
// last, after all fields are set.
void TFormTabs::Build() {
  QWidget* upper = main_.ClientPanel();
  QWidget* lower = main_.BottomPanel();
  // The pages are drawn to the measures of the design, grown as a whole with the font; a
  // position worked out from a text's width is in real pixels already.
  const auto at = [](int x, int y) { return QPoint(Scaled(x), Scaled(y)); };
  // Every widget made by these helpers carries its page under kPageProperty, which the hiding loop
  // at the end of Build relies on; codeText marks texts filled from code.
  auto label = [&](QWidget* parent, const char* name, int page, QPoint where, const QString& text, bool codeText) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(where);
    l->setProperty(kPageProperty, page);
    if (codeText) SetTag(l, kTagNoTranslate);
    return l;
  };
  auto bold = [](QLabel* l) {
    QFont font = l->font();
    font.setBold(true);
    l->setFont(font);
    return l;
  };
  auto heading = [&](const char* name, int page, const QString& text) {
    QLabel* l = label(upper, name, page, at(34, 26), text, false);
    l->setFont(DesignFont(l->font(), 20));
    SetTextColour(l, Heading());
    l->adjustSize();
    return l;
  };
  // Picture buttons with white bold captions: "BUTTON" on the upper part, "DOWN_BUTTON" on
  // the bottom part.
  auto button = [&](QWidget* parent, const char* name, int page, const QRect& at, const QString& text) {
    // Chooses the picture set by the panel: the bottom panel gets the "DOWN_BUTTON" pictures, any
    // other parent gets "BUTTON".
    auto* b = new TPictureButton(text, parent, parent == lower ? "DOWN_BUTTON" : "BUTTON");
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(Scaled(at));
    b->setProperty(kPageProperty, page);
    QFont boldFont = b->font();
    boldFont.setBold(true);
    b->setFont(boldFont);
    return b;
  };
  auto rule = [&](QWidget* parent, const char* name, int page, const QRect& at, const char* picture) {
    auto* r = new TPictureBox(parent, picture);
    r->setObjectName(QString::fromLatin1(name));
    r->setGeometry(Scaled(at));
    r->setProperty(kPageProperty, page);
    // A rule is only a picture: mouse events pass through it to whatever lies below.
    r->setAttribute(Qt::WA_TransparentForMouseEvents);
    return r;
  };
  auto shapeLine = [&](const char* name, int page, const QRect& at) {
    auto* line = new QWidget(upper);
    line->setObjectName(QString::fromLatin1(name));
    // Only the position and width are scaled; the height stays as given, keeping the line one
    // pixel thick at any font size.
    line->setGeometry(Scaled(at.x()), Scaled(at.y()), Scaled(at.width()), at.height());
    line->setProperty(kPageProperty, page);
    PaintSurface(line, QColor::fromRgb(WindowsColorToRgb(kShapeLineColour)));
    return line;
  };
  auto tree = [&](const char* name, int page, const QRect& place, int firstColumn, const QString& what) {
    auto* t = new QTreeWidget(upper);
    t->setObjectName(QString::fromLatin1(name));
    t->setGeometry(Scaled(place));
    t->setProperty(kPageProperty, page);
    t->setColumnCount(3);
    // Hidden, but what a screen reader names the columns by.
    t->setHeaderLabels({Translated("FileListName", u"Name"), Translated("LibraryColumnFiles", u"Files"),
                        Translated("FileListSize", u"Size")});
    t->setHeaderHidden(true);
    t->setAccessibleName(what);
    t->setColumnWidth(0, Scaled(firstColumn));
    // The figures take the width they need and the names the rest, cut with an ellipsis only
    // when even that is too narrow.
    t->header()->setStretchLastSection(false);
    // With Stretch on the first column and ResizeToContents on the others, the name column gets
    // whatever width the figures leave.
    t->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    t->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    t->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    t->setIndentation(kTreeIndent);
    // "All" stays open: its own branch mark would only take room from the names.
    t->setRootIsDecorated(false);
    t->setUniformRowHeights(true);
    t->setTextElideMode(Qt::ElideRight);
    t->setIconSize(QSize(16, 16));
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No selection: checking is the only thing done here, with the mouse or Space on the row
    // that has the focus.
    t->setSelectionMode(QAbstractItemView::NoSelection);
    // Strong focus, so a row can be checked with Space even though nothing can be selected.
    t->setFocusPolicy(Qt::StrongFocus);
    SetTag(t, kTagNoTranslate);
    return t;
  };

  // Page 1.
  heading("LabelBackup", 1, Translated("FormTabs_LabelBackup", u"Backup Status"));
  rule(upper, "ImageHorzLine", 1, QRect(34, 55, 331, 1), "HORZ_LINE");
  label(upper, "LabelLastBackupCaption", 1, at(34, 75), Translated("FormTabs_LabelLastBackupCaption", u"Last backup:"), false);
  LabelLastBackup = label(upper, "LabelLastBackup", 1, at(180, 75), QString(), true);
  label(upper, "LabelNextBackupCaption", 1, at(34, 102), Translated("FormTabs_LabelNextBackupCaption", u"Next backup:"), false);
  LabelNextBackup = label(upper, "LabelNextBackup", 1, at(180, 102), QString(), true);
  ButtonBackupSettings = button(upper, "ButtonBackupSettings", 1, QRect(35, 136, 167, 26),
                                Translated("FormTabs_ButtonBackupSettings", u"Change Schedule"));
  QLabel* usedCaption = label(upper, "LabelBackupUsedCaption", 1, at(35, 221),
                              Translated("FormTabs_LabelBackupUsedCaption", u"Capacity Used:"), false);
  QLabel* filesCaption = label(upper, "LabelBackupNFilesCaption", 1, at(35, 248),
                               Translated("FormTabs_LabelBackupNFilesCaption", u"Number of Files:"), false);
  usedCaption->adjustSize();
  filesCaption->adjustSize();
  // Measured from the caption's real width after adjustSize, so it is in real pixels already and
  // is not scaled again; both values share this left edge.
  const int valueLeft = usedCaption->x() + usedCaption->width() + Scaled(20);
  LabelBackupUsed = label(upper, "LabelBackupUsed", 1, QPoint(valueLeft, Scaled(221)), QString(), true);
  LabelBackupNFiles = label(upper, "LabelBackupNFiles", 1, QPoint(valueLeft, Scaled(248)), QString(), true);
  QLabel* versionCaption = label(upper, "LabelVersionCaption", 1, at(35, 347),
                                 ToQString(BrandSubstitute(Translate("FormTabs_LabelVersionCaption", u"%BRAND% Version:"))), false);
  QLabel* siteCaption = label(upper, "LabelWebsiteCaption", 1, at(35, 364),
                              ToQString(BrandSubstitute(Translate("FormTabs_LabelWebsiteCaption", u"%BRAND% Website:"))), false);
  versionCaption->adjustSize();
  siteCaption->adjustSize();
  // The version and website values start 20 design units past the wider of the two captions, so
  // the longer translation decides.
  const int versionLeft =
      std::max(versionCaption->x() + versionCaption->width(), siteCaption->x() + siteCaption->width()) + Scaled(20);
  LabelVersion = label(upper, "LabelVersion", 1, QPoint(versionLeft, Scaled(347)), QStringLiteral(BW_VERSION_TEXT), true);
  auto* site = new TLinkLabel(QStringLiteral("home"), ToQString(BrandSubstitute(u"%BRAND_DOMAIN%")), upper);
  site->setObjectName(QStringLiteral("LabelWebsite"));
  site->move(versionLeft, Scaled(364));
  site->setProperty(kPageProperty, 1);
  SetTag(site, kTagNoTranslate);
  // A click opens Settings().HomeUrl, whatever domain text the link shows.
  connect(site, &QLabel::linkActivated, this, [] { OpenPageOrSayWhere(Settings().HomeUrl); });
  QLabel* filesHeader = label(upper, "LabelBackupFilesHeader", 1, at(426, 34),
                              Translated("FormTabs_LabelBackupFilesHeader", u"Files to be backed up"), false);
  bold(filesHeader);
  SetTextColour(filesHeader, Heading());
  // The tree's accessible name is the header's text, translated above.
  LibraryTree = tree("LibraryTree", 1, QRect(426, 63, kLibraryTreeWidth, 201), 140, filesHeader->text());
  shapeLine("ShapeLine1", 1, QRect(426, 273, kShapeLine1Width, 1));
  QLabel* toBackUp = label(upper, "LabelBackupFilesCaption", 1, at(441, 280),
                           Translated("FormTabs_LabelBackupFilesCaption", u"Files to be backed up:"), false);
  bold(toBackUp);
  // Placed 60 design units left of its design spot and aligned right, so a longer translation
  // grows leftwards instead of running into the value.
  toBackUp->setGeometry(Scaled(441 - 60), Scaled(280), Scaled(187), toBackUp->sizeHint().height());
  toBackUp->setAlignment(Qt::AlignRight | Qt::AlignTop);
  LabelBackupFiles = label(upper, "LabelBackupFiles", 1, at(573, 280), QString(), true);
  LabelBackupFiles->setMinimumWidth(Scaled(150));
  // Then trimmed to end 8 pixels before the value label, whose place and minimum width were just
  // set.
  toBackUp->setFixedWidth(LabelBackupFiles->x() - toBackUp->x() - Scaled(8));
  ButtonChangeBackup = button(upper, "ButtonChangeBackup", 1, QRect(496, 310, 200, 26),
                              Translated("FormTabs_ButtonChangeBackup", u"Change Backup Files"));
  auto* start = new TPictureButton(Translated("FormTabs_ButtonBackup", u"Start Backup Now!"), lower, "GREEN_BUTTON",
                                   "GREENBUTTON_DISABLED");
  start->setObjectName(QStringLiteral("ButtonBackup"));
  start->setGeometry(Scaled(QRect(408, 0, 273, 40)));
  start->setProperty(kPageProperty, 1);
  start->SetEdge(8);
  start->setFont(DesignFont(start->font(), 22, true));
  ButtonBackup = start;

  // Page 2.
  PaintBoxBackup = new TPaintBox(*this, true, upper);
  PaintBoxBackup->setObjectName(QStringLiteral("PaintBoxBackup"));
  PaintBoxBackup->setGeometry(Scaled(QRect(kPaintBoxAt, QSize(543, 195))));
  PaintBoxBackup->setProperty(kPageProperty, 2);
  heading("LabelBackupProgress", 2, Translated("FormTabs_LabelBackupProgress", u"Backup in progress"));
  LabelBackupProgressInfo = label(upper, "LabelBackupProgressInfo", 2, at(34, 56), QString(), true);
  LabelBackupProgressInfo->setMinimumWidth(Scaled(600));
  bold(LabelBackupProgressInfo);
  SetTextColour(LabelBackupProgressInfo, Heading());
  // A caption and its value under it, both 300 design units wide and centred, at y 230 and 255;
  // the two columns sit at x 30 and 400.
  auto column = [&](const char* captionName, const char* valueName, int page, int x, const QString& caption) {
    QLabel* c = bold(label(upper, captionName, page, at(x, 230), caption, false));
    c->setFixedWidth(Scaled(300));
    c->setAlignment(Qt::AlignHCenter);
    QLabel* v = label(upper, valueName, page, at(x, 255), QString(), true);
    v->setFixedWidth(Scaled(300));
    v->setAlignment(Qt::AlignHCenter);
    return v;
  };
  LabelBackupToDo = column("LabelBackupToDoCaption", "LabelBackupToDo", 2, 30,
                           Translated("FormTabs_LabelBackupToDoCaption", u"Files waiting to be backed up:"));
  LabelBackupDone = column("LabelBackupDoneCaption", "LabelBackupDone", 2, 400,
                           Translated("FormTabs_LabelBackupDoneCaption", u"Files already backed up:"));
  ProgressBarBackup = new QProgressBar(upper);
  ProgressBarBackup->setObjectName(QStringLiteral("ProgressBarBackup"));
  ProgressBarBackup->setGeometry(Scaled(QRect(34, 296, 647, 22)));
  ProgressBarBackup->setTextVisible(false);
  // A fine scale, so a large job still moves the bar by the byte.
  ProgressBarBackup->setRange(0, 0x7fffffff);
  ProgressBarBackup->setProperty(kPageProperty, 2);
  LabelBackupFile = label(upper, "LabelBackupFile", 2, at(34, 327), QString(), true);
  LabelBackupFile->setFixedWidth(Scaled(647));
  ButtonBackupPause = button(lower, "ButtonBackupPause", 2, QRect(360, 6, 151, 27),
                             Translated("FormTabs_ButtonBackupPause", u"Pause Backup"));
  SetTag(ButtonBackupPause, kTagNoTranslate);
  ButtonBackupCancel = button(lower, "ButtonBackupCancel", 2, QRect(524, 6, 151, 27),
                              Translated("FormTabs_ButtonBackupCancel", u"Cancel Backup"));

  // Page 3.
  heading("LabelRestore", 3, Translated("FormTabs_LabelRestore", u"Restore Files"));
  rule(upper, "ImageHorzLine2", 3, QRect(34, 55, 331, 1), "HORZ_LINE");
  label(upper, "LabelRestoreInfo", 3, at(34, 70),
        Translated("FormTabs_LabelRestoreInfo", u"Select group of files or individual files which need to be restored:"), false);
  LibraryRestore = tree("LibraryRestore", 3, QRect(64, 90, kRestoreTreeWidth, 217), 160,
                        Translated("FormTabs_LabelRestoreCaption", u"Files to be restored:").remove(QLatin1Char(':')));
  shapeLine("ShapeLine2", 3, QRect(34, 313, 361, 1));
  QLabel* toRestore = label(upper, "LabelRestoreCaption", 3, at(91, 327),
                            Translated("FormTabs_LabelRestoreCaption", u"Files to be restored:"), false);
  bold(toRestore);
  toRestore->setGeometry(Scaled(91 - 60), Scaled(327), Scaled(190), toRestore->sizeHint().height());
  toRestore->setAlignment(Qt::AlignRight | Qt::AlignTop);
  LabelRestoreFiles = label(upper, "LabelRestoreFiles", 3, at(230, 327), QString(), true);
  toRestore->setFixedWidth(LabelRestoreFiles->x() - toRestore->x() - Scaled(8));
  LabelRestoreFiles->setMinimumWidth(Scaled(80));
  LabelRestoreSize = label(upper, "LabelRestoreSize", 3, at(313, 327), QString(), true);
  LabelRestoreSize->setMinimumWidth(Scaled(80));
  ButtonRestoreSelect = button(upper, "ButtonRestoreSelect", 3, QRect(448, 248, 209, 26),
                               Translated("FormTabs_ButtonRestoreSelect", u"Select Individual Files"));
  ButtonRestoreOptions = button(upper, "ButtonRestoreOptions", 3, QRect(448, 288, 169, 26),
                                Translated("FormTabs_ButtonRestoreOptions", u"Restoration Options"));
  ButtonRestoreFiles = button(lower, "ButtonRestoreFiles", 3, QRect(528, 6, 151, 27),
                              Translated("FormTabs_ButtonRestoreFiles", u"Restore Files"));

  // Page 4.
  PaintBoxRestore = new TPaintBox(*this, false, upper);
  PaintBoxRestore->setObjectName(QStringLiteral("PaintBoxRestore"));
  PaintBoxRestore->setGeometry(Scaled(QRect(kPaintBoxAt, QSize(543, 195))));
  PaintBoxRestore->setProperty(kPageProperty, 4);
  heading("LabelRestoreProgress", 4, Translated("FormTabs_LabelRestoreProgress", u"Restoration in progress"));
  LabelRestoreProgressInfo = label(upper, "LabelRestoreProgressInfo", 4, at(34, 56), QString(), true);
  LabelRestoreProgressInfo->setMinimumWidth(Scaled(600));
  bold(LabelRestoreProgressInfo);
  SetTextColour(LabelRestoreProgressInfo, Heading());
  LabelRestoreToDo = column("LabelRestoreToDoCaption", "LabelRestoreToDo", 4, 30,
                            Translated("FormTabs_LabelRestoreToDoCaption", u"Files waiting to be restored:"));
  LabelRestoreDone = column("LabelRestoreDoneCaption", "LabelRestoreDone", 4, 400,
                            Translated("FormTabs_LabelRestoreDoneCaption", u"Files already restored:"));
  ProgressBarRestore = new QProgressBar(upper);
  ProgressBarRestore->setObjectName(QStringLiteral("ProgressBarRestore"));
  ProgressBarRestore->setGeometry(Scaled(QRect(34, 296, 647, 22)));
  ProgressBarRestore->setTextVisible(false);
  // A fine scale, so a large job still moves the bar by the byte.
  ProgressBarRestore->setRange(0, 0x7fffffff);
  ProgressBarRestore->setProperty(kPageProperty, 4);
  LabelRestoreFile = label(upper, "LabelRestoreFile", 4, at(34, 327), QString(), true);
  LabelRestoreFile->setFixedWidth(Scaled(647));
  ButtonRestorePause = button(lower, "ButtonRestorePause", 4, QRect(352, 6, 151, 27),
                              Translated("FormTabs_ButtonRestorePause", u"Pause Restore"));
  SetTag(ButtonRestorePause, kTagNoTranslate);
  ButtonRestoreCancel = button(lower, "ButtonRestoreCancel", 4, QRect(520, 6, 155, 27),
                               Translated("FormTabs_ButtonRestoreCancel", u"Cancel Restore"));

  // A minimum width so a value shown later is not cut to the width of the empty text set here.
  for (QLabel* value : {LabelLastBackup, LabelNextBackup, LabelBackupUsed, LabelBackupNFiles})
    value->setMinimumWidth(Scaled(200));

  // Handlers: each counts its usage event first.
  connect(ButtonBackup, &QPushButton::clicked, this, [this] {
    Count("B", "B", false);
    main_.RequestBackup();
  });
  connect(ButtonBackupSettings, &QPushButton::clicked, this, [this] {
    Count("B", "CS", true);
    main_.Dialogs().EditSchedule();
    main_.RefreshSettings();
  });
  // The main window is marked busy while the selection dialog runs; afterwards the tree is bound
  // again and the totals redrawn, so the page shows what was chosen there.
  connect(ButtonChangeBackup, &QPushButton::clicked, this, [this] {
    Count("B", "CB", true);
    main_.SetBusy(true);
    main_.UpdateWaitPanel();
    main_.Dialogs().SelectBackupFiles(main_.Libraries());
    main_.SetBusy(false);
    main_.UpdateWaitPanel();
    BindLibraryTree(main_.Libraries());
    main_.RedrawSelectedTotals();
  });
  connect(ButtonBackupPause, &QPushButton::clicked, this, [this] {
    Count("BP", "P", true);
    main_.TogglePauseBackup();
  });
  connect(ButtonBackupCancel, &QPushButton::clicked, this, [this] {
    Count("BP", "C", false);
    main_.CancelBackup();
  });
  connect(ButtonRestoreSelect, &QPushButton::clicked, this, [this] {
    Count("R", "SR", true);
    main_.Dialogs().SelectRestoreFiles();
    // With no restore side there is nothing to rebind; otherwise the tree and the restore totals
    // follow the dialog's choice.
    if (TServerLibraries* side = main_.RestoreSide()) {
      TLibraries& set = *side;
      BindRestoreTree(set);
      main_.SetRestoreTotals(set.SelectedCount(), static_cast<int64_t>(set.SelectedSize()));
    }
  });
  connect(ButtonRestoreOptions, &QPushButton::clicked, this, [this] {
    Count("R", "O", true);
    main_.Dialogs().EditRestoreOptions();
  });
  connect(ButtonRestoreFiles, &QPushButton::clicked, this, [this] {
    Count("R", "RF", false);
    ConfirmRestore();
  });
  connect(ButtonRestorePause, &QPushButton::clicked, this, [this] {
    Count("RP", "P", true);
    main_.TogglePauseRestore();
  });
  connect(ButtonRestoreCancel, &QPushButton::clicked, this, [this] {
    Count("RP", "C", false);
    main_.CancelRestore();
  });
  connect(LibraryTree, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* item, int) { TreeItemChanged(*LibraryTree, item, false); });
  // Marks that the next check change followed a mouse press, so TreeItemChanged counts one usage
  // event for it; a check by keyboard alone leaves this unset.
  connect(LibraryRestore, &QTreeWidget::itemPressed, this, [this] { restore_tree_clicked_ = true; });
  connect(LibraryRestore, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* item, int) { TreeItemChanged(*LibraryRestore, item, true); });
  // Opening a row makes its stored folders and files on first opening only.
  connect(LibraryRestore, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillRestoreRows(item); });

  // Every page widget starts hidden; children without kPageProperty keep their visibility.
  for (QObject* child : upper->children()) {
    if (auto* w = qobject_cast<QWidget*>(child); w && w->property(kPageProperty).isValid()) w->hide();
  }
  for (QObject* child : lower->children()) {
    if (auto* w = qobject_cast<QWidget*>(child); w && w->property(kPageProperty).isValid()) w->hide();
  }
}

// Failures of the usage count are logged and swallowed, so the click's own action still runs.
void TFormTabs::Count(const char* page, const char* action, bool once) {
  try {
    UserTrack().CountEvent(page, action, once);
  } catch (...) {
    LogCaught("usage count");
  }
}

// Returns early for the page already current, so a visit is not counted twice and the restore
// selection is not reloaded; visits are counted only while the main window is visible.
void TFormTabs::ShowPage(int page) {
  if (page == current_page_) return;
  if (main_.isVisible()) {
    if (const char* code = PageCode(page)) {
      try {
        UserTrack().CountPageVisit(code);
      } catch (...) {
        LogCaught("page visit");
      }
    }
  }
  SetAnimationRunning(page == kViewBackupRunning || page == kViewRestoreRunning);
  // Each entry to a page starts the band from frame 0, the start of its opening run.
  frame_counter_ = 0;
  if (page == kViewRestore) {
    if (TServerLibraries* side = main_.RestoreSide()) {
      TLibraries& set = *side;
      // Entering the restore page reads the saved selection back and recounts before the totals
      // and the tree are drawn, so they show the stored state.
      set.LoadSelection();
      set.RecountAll();
      main_.SetRestoreTotals(set.SelectedCount(), static_cast<int64_t>(set.SelectedSize()));
      BindRestoreTree(set);
    }
  }
  current_page_ = page;
}

// The first 98 ticks play frames 0 to 97 once; later ticks loop over frames 49 to 97: counter 98
// gives 49, 146 gives 97, 147 gives 49 again.
int TFormTabs::FrameIndex(int counter) {
  if (counter <= 97) return counter;
  return counter % 49 + 49;
}

void TFormTabs::SetAnimationRunning(bool running) {
  if (running) {
    anim_timer_.start();
  } else {
    anim_timer_.stop();
  }
}

void TFormTabs::AnimationTick() {
  try {
    // Repainting is skipped while the window is hidden, disabled or under a modal dialog, but the
    // counter below still advances, so the band picks up further along.
    if (main_.isVisible() && main_.isEnabled() && !QApplication::activeModalWidget()) {
      if (current_page_ == kViewBackupRunning) PaintBoxBackup->update();
      if (current_page_ == kViewRestoreRunning) PaintBoxRestore->update();
    }
  } catch (...) {
    LogCaught("animation");
  }
  ++frame_counter_;
}

// Drawn on first need and kept; nullptr only if the image could not be made, and PaintBand then
// draws the background alone.
const QImage* TFormTabs::Strip() {
  if (strip_.isNull()) strip_ = MakeStrip();
  return strip_.isNull() ? nullptr : &strip_;
}

void TFormTabs::PaintBand(QWidget& box, bool backup) {
  try {
    QPainter painter(&box);
    // Drawn at the design's measures, grown with the font as the page is.
    painter.scale(DesignScale(), DesignScale());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(0, 0, background_);
    const QImage* strip = Strip();
    if (!strip) return;
    const int frame = FrameIndex(frame_counter_);
    // The band's place on the client panel, as seen from the paint box.
    const QPoint target = QPoint(backup ? 215 : 194, 88) - kPaintBoxAt;
    // A restore brings the files back: its band runs from the service to the computer.
    if (!backup && restore_strip_.isNull()) restore_strip_ = strip->mirrored(true, false);
    // The source rectangle picks one frame: frame 49 takes rows 4900 to 4999 of the strip.
    painter.drawImage(target, backup ? *strip : restore_strip_, QRect(0, frame * kFrameHeight, strip->width(), kFrameHeight));
  } catch (...) {
    LogCaught("progress band");
  }
}

namespace {

// Walks up from the item to the first row carrying a library pointer, so folder and file rows find
// their library; returns nullptr if no row on the way has one.
TLibrary* LibraryOfItem(const QTreeWidgetItem* item) {
  for (const QTreeWidgetItem* at = item; at; at = at->parent()) {
    if (auto* library = static_cast<TLibrary*>(at->data(0, kLibraryRole).value<void*>())) return library;
  }
  return nullptr;
}

}  // namespace

// A key that survives a refill, since items and pointers are made anew: "*" for a row without a
// library, the library's id for a library row, and the id, a colon and the stored path for a
// folder or file row whose model still exists.
QString TFormTabs::ItemKey(const QTreeWidgetItem* item) const {
  const TLibrary* library = LibraryOfItem(item);
  if (!library) return QStringLiteral("*");
  const QString id = QString::fromStdString(library->Id);
  const QVariant row = item->data(0, kModelRowRole);
  if (!row.isValid()) return id;
  // The map is keyed by non-const pointers; the const is dropped only for the lookup.
  auto found = restore_models_.find(const_cast<TLibrary*>(library));
  if (found == restore_models_.end()) return id;
  return id + QLatin1Char(':') + ToQString(*found->second->Row(row.toInt()).Path);
}

// One model per library, made on first use and sorted by name ascending; nullptr without a
// library, without a restore set or when the restore set is not a TServerLibraries.
TRestoreTreeModel* TFormTabs::RestoreModel(TLibrary* library) {
  if (!library || !restore_set_) return nullptr;
  auto& model = restore_models_[library];
  if (!model) {
    auto* side = dynamic_cast<TServerLibraries*>(restore_set_);
    if (!side) return nullptr;
    model = std::make_unique<TRestoreTreeModel>(*side, *library);
    model->Sort(kItemColumnName, true);
  }
  return model.get();
}

// Adds one level of rows below the item from its library's model: below a library row the model's
// top rows, below a folder row that folder's children. Sub-folders with children get the unfilled
// mark, so deeper levels wait for their own opening.
void TFormTabs::FillRestoreRows(QTreeWidgetItem* item) {
  if (!item || !item->data(0, kUnfilledRole).toBool()) return;
  // Saved and put back, not cleared: FillTree calls this while filling_ is already true, and an
  // opening by the user calls it while it is false.
  const bool wasFilling = filling_;
  filling_ = true;
  item->setData(0, kUnfilledRole, false);
  try {
    if (TRestoreTreeModel* model = RestoreModel(LibraryOfItem(item))) {
      const QVariant parentRow = item->data(0, kModelRowRole);
      const std::vector<int32_t>& rows =
          parentRow.isValid() ? model->Row(parentRow.toInt()).Children : model->TopRows();
      QList<QTreeWidgetItem*> children;
      children.reserve(static_cast<int>(rows.size()));
      for (const int32_t index : rows) {
        const TRestoreRow& row = model->Row(index);
        auto* child = new QTreeWidgetItem();
        child->setText(0, ToQString(model->CellText(index, kItemColumnName)));
        child->setText(2, ToQString(model->CellText(index, kItemColumnSize)));
        child->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        child->setToolTip(0, ToQString(*row.Path));
        child->setIcon(0, Picture(row.IsFolder ? "FOLDER" : "FILE"));
        child->setData(0, kModelRowRole, index);
        child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
        child->setCheckState(0, QtCheckState(row.Check));
        child->setSizeHint(0, QSize(0, Scaled(kTreeRowHeight)));
        if (row.IsFolder && !row.Children.empty()) {
          child->setData(0, kUnfilledRole, true);
          child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
        children.push_back(child);
      }
      item->addChildren(children);
    }
  } catch (...) {
    LogCaught("restore tree rows");
  }
  // Set even when filling failed, so a row that gained no children loses its expand arrow.
  item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  filling_ = wasFilling;
}

// Rebuilds the tree from the set's rows, then opens again the rows that were open and restores the
// scroll position.
void TFormTabs::FillTree(QTreeWidget& tree, TLibraries& libraries, bool server) {
  filling_ = true;
  // A refill keeps the rows the user opened and the place the list was scrolled to.
  std::set<QString> opened;
  for (QTreeWidgetItemIterator it(&tree); *it; ++it) {
    // Keys are taken before the clear and before the models are dropped below, since ItemKey needs
    // a row's model to read its path.
    if ((*it)->isExpanded()) opened.insert(ItemKey(*it));
  }
  const int scrolled = tree.verticalScrollBar()->value();
  tree.clear();
  // A restore refill drops the models, so the rows reopened below are built from models made anew.
  if (server) restore_models_.clear();
  QTreeWidgetItem* root = nullptr;
  for (const TLibraryRow& row : LibraryTreeRows(libraries)) {
    auto* item = new QTreeWidgetItem();
    for (int c = 0; c < 3; ++c) item->setText(c, ToQString(row.Texts[c]));
    item->setToolTip(0, ToQString(row.Texts[0]));
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setData(0, kLibraryRole, QVariant::fromValue(static_cast<void*>(row.Library)));
    // Rows of 24 pixels: the libraries and "All" fit the page's tree without a scroll bar.
    item->setSizeHint(0, QSize(0, Scaled(kTreeRowHeight)));
    if (row.ImageIndex >= 0) item->setIcon(0, main_.LibraryIcon(row.ImageIndex));
    if (row.HasCheckBox) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, QtCheckState(row.Check));
    }
    // The restore tree shows the stored folders and files under each library, made when the
    // library is opened.
    if (server && row.Library && !row.Library->Plugin && row.Library->Items.Count() > 0) {
      item->setData(0, kUnfilledRole, true);
      item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
    if (row.IsRoot) {
      // Checking "All" checks every library: the tree hands the change to each library row.
      item->setFlags(item->flags() | Qt::ItemIsAutoTristate);
      tree.addTopLevelItem(item);
      root = item;
    } else if (root) {
      root->addChild(item);
    } else {
      tree.addTopLevelItem(item);
    }
  }
  if (root) root->setExpanded(true);
  // Opening a row makes the rows below it, which may have been open themselves.
  std::function<void(QTreeWidgetItem*)> reopen = [&](QTreeWidgetItem* item) {
    if (item != root && !opened.count(ItemKey(item))) return;
    item->setExpanded(true);
    FillRestoreRows(item);
    for (int i = 0; i < item->childCount(); ++i) reopen(item->child(i));
  };
  for (int i = 0; i < tree.topLevelItemCount(); ++i) {
    QTreeWidgetItem* top = tree.topLevelItem(i);
    if (top == root) {
      for (int c = 0; c < root->childCount(); ++c) reopen(root->child(c));
    } else {
      reopen(top);
    }
  }
  // Set after the rebuild, so the list stays where the user had scrolled it.
  tree.verticalScrollBar()->setValue(scrolled);
  filling_ = false;
}

void TFormTabs::BindLibraryTree(TLibraries& libraries) {
  library_set_ = &libraries;
  FillTree(*LibraryTree, libraries, false);
}

void TFormTabs::BindRestoreTree(TLibraries& libraries) {
  restore_set_ = &libraries;
  // The restore tree always offers check boxes, and icons are applied before the rows are drawn.
  libraries.Checkable = true;
  main_.ApplyLibraryIcons(libraries);
  FillTree(*LibraryRestore, libraries, true);
}

// Changes made while filling_ is set come from building the tree and are ignored. Qt's tristate
// spreading of a root check is not under filling_, so each library row it changes reaches the set
// here.
void TFormTabs::TreeItemChanged(QTreeWidget& tree, QTreeWidgetItem* item, bool server) {
  if (filling_ || !item) return;
  TLibraries* set = server ? restore_set_ : library_set_;
  if (!set) return;
  if (server && restore_tree_clicked_) {
    restore_tree_clicked_ = false;
    // The root and library rows have no parent or a top-level parent and count as "SA"; any deeper
    // row counts as "SL".
    const bool libraryLevel = !item->parent() || !item->parent()->parent();
    Count("R", libraryLevel ? "SA" : "SL", true);
  }
  try {
    if (server && item->data(0, kModelRowRole).isValid()) {
      // A stored folder or file: the model selects what is below it, and the library takes
      // the state of its items (saved with the restore selection).
      TLibrary* library = LibraryOfItem(item);
      TRestoreTreeModel* model = RestoreModel(library);
      if (!model) return;
      // The model applies the check to the row and all below it and returns the library's
      // resulting state, which the set then takes.
      const TCheckState state = model->SetChecked(item->data(0, kModelRowRole).toInt(), item->checkState(0) == Qt::Checked);
      set->LibraryChecked(library, static_cast<int>(state), false);
    } else {
      auto* library = static_cast<TLibrary*>(item->data(0, kLibraryRole).value<void*>());
      if (!library) return;  // the root row: its libraries' rows change with it
      const int state = item->checkState(0) == Qt::Checked ? 2 : item->checkState(0) == Qt::PartiallyChecked ? 1 : 0;
      // The last argument tells the set whether this row is the current one, so a change spread
      // from the root can be told from a change on the row itself.
      set->LibraryChecked(library, state, tree.currentItem() == item);
    }
    set->RecountAll();
  } catch (...) {
    LogCaught("library check");
  }
  // The tree shows the states the set settled on (the root row follows its libraries).
  QMetaObject::invokeMethod(this, [this, server] {
    if (server && restore_set_) {
      FillTree(*LibraryRestore, *restore_set_, true);
      main_.SetRestoreTotals(restore_set_->SelectedCount(), static_cast<int64_t>(restore_set_->SelectedSize()));
      main_.UpdateWaitPanel();
    } else if (!server && library_set_) {
      FillTree(*LibraryTree, *library_set_, false);
      main_.RedrawSelectedTotals();
    }
  }, Qt::QueuedConnection);
}

// Shrinks both trees and the rule under the backup tree to zero width, or gives them their design
// widths back.
void TFormTabs::CollapseTrees(bool collapsed) {
  // The rule under the tree reaches past the wait panel's edge as the tree does.
  if (QWidget* line = main_.ClientPanel()->findChild<QWidget*>(QStringLiteral("ShapeLine1"))) {
    line->setFixedWidth(collapsed ? 0 : Scaled(kShapeLine1Width));
  }
  LibraryTree->setFixedWidth(collapsed ? 0 : Scaled(kLibraryTreeWidth));
  LibraryRestore->setFixedWidth(collapsed ? 0 : Scaled(kRestoreTreeWidth));
}

void TFormTabs::ConfirmRestore() {
  // The question names where the files go: a restore into the wrong place is the loss it warns of.
  const TBWSettings& settings = Settings();
  const WideString where = RestoreDestinationText(
      settings.RestoreDest, settings.RestoreDestPath,
      restore_set_ ? FirstSelectedRestorePath(*restore_set_) : WideString());
  // Result 1 is "Restore Now"; 100 comes from the link whose href is "100", which opens the
  // restore options; any other result does nothing.
  const int result = ShowMessageBox(
      Translate("Warning", u"Warning!"),
      Translate("RestoreConfirmation",
                u"You are about to restore your data.<BR><A href=\"100\">Click here</A> to check your Restore Settings to prevent data loss.") +
          u"<BR><BR>" + HtmlEscape(where),
      Translate("RestoreNow", u"Restore Now"), 1, nullptr, regname::kRestoreWarning, Translate("Cancel", u"Cancel"));
  if (result == 1) {
    main_.StartRestore();
  } else if (result == 100) {
    main_.Dialogs().EditRestoreOptions();
  }
}
