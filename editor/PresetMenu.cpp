/*
 * Carries out the user's preset commands, from saving to opening the folder. Most commands gather
 * what they need, put a question through one of the hooks and leave the work to a lambda that runs
 * when the answer arrives. The menu may be gone by then, so these lambdas hold the SafePointer
 * `self` and test it before touching anything. The processor remembers which user preset the sound
 * came from and the browser holds the library; the two are matched by name and category. Commands
 * that change files in the folder end with a rescan, so that the list and the library follow.
 */
#include "PresetMenu.h"

#include "plugin/Presets.h"

namespace
{
// The factory categories without "Init", then the user category at the end. The name dialog
// selects its entry by the index in this list, so the combo box must be filled in the same order.
juce::StringArray categoryChoices()
{
    juce::StringArray choices;
    for (auto* const* c = orvane::presetCategories(); *c != nullptr; ++c)
        if (juce::String (*c) != "Init")
            choices.add (*c);
    choices.add (orvane::userCategory);
    return choices;
}
} // namespace

PresetMenu::PresetMenu (OrvaneProcessor& p, PresetBrowser& b) : juce::TextButton ("..."), processor (p), browser (b)
{
    setTooltip ("Your own presets: save, rename, delete, import, export");
    // The menu is built anew at each click, so that its enabled items and its skipped-files line
    // match the library and the origin of that moment.
    onClick = [this] { makeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this)); };
    showDialogs();
}

PresetMenu::~PresetMenu() = default;

void PresetMenu::showDialogs()
{
    // Unlike askName, this one also answers when the user declines: result 1 gives true and every
    // other result gives false.
    ask = [this] (const juce::String& title, const juce::String& question, std::function<void (bool)> answer)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                          .withTitle (title)
                                          .withMessage (question)
                                          .withButton ("OK")
                                          .withButton ("Cancel")
                                          .withAssociatedComponent (getTopLevelComponent()),
                                      [answer] (int result) { answer (result == 1); });
    };

    tell = [this] (const juce::String& title, const juce::String& message)
    {
        juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                          .withIconType (juce::MessageBoxIconType::InfoIcon)
                                          .withTitle (title)
                                          .withMessage (message)
                                          .withButton ("OK")
                                          .withAssociatedComponent (getTopLevelComponent()),
                                      nullptr);
    };

    askName = [this] (const juce::String& title,
                      const juce::String& name,
                      const juce::String& category,
                      std::function<void (juce::String, juce::String)> answer)
    {
        // The dialog runs asynchronously and must outlive this call, so the member owns it. The
        // last argument of enterModalState is false for the same reason: the framework must not
        // delete a window that the unique_ptr will delete. The window stays, hidden, until the
        // next askName replaces it or the menu goes.
        nameDialog = std::make_unique<juce::AlertWindow> (title, juce::String(), juce::MessageBoxIconType::NoIcon, getTopLevelComponent());
        nameDialog->addTextEditor ("name", name, "Name:");
        const auto choices = categoryChoices();
        nameDialog->addComboBox ("category", choices, "Category:");
        // indexOf gives -1 for a category that is not offered, such as "Init"; jmax turns that
        // into 0, so the first choice is selected and the box is not left blank.
        nameDialog->getComboBoxComponent ("category")->setSelectedItemIndex (juce::jmax (0, choices.indexOf (category)));
        nameDialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
        nameDialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
        nameDialog->enterModalState (true,
                                     juce::ModalCallbackFunction::create (
                                         [safe = self, answer] (int result)
                                         {
                                             if (safe == nullptr || safe->nameDialog == nullptr)
                                                 return;
                                             // Both fields are copied out before the answer runs,
                                             // so the answer does not depend on the dialog. Ending
                                             // the modal state does not delete the window here,
                                             // hence the explicit hiding.
                                             const auto typed = safe->nameDialog->getTextEditorContents ("name");
                                             const auto chosen = safe->nameDialog->getComboBoxComponent ("category")->getText();
                                             safe->nameDialog->setVisible (false);
                                             if (result == 1)
                                                 answer (typed, chosen);
                                         }),
                                     false);
        nameDialog->getTextEditor ("name")->grabKeyboardFocus();
    };

    chooseFiles = [this] (bool isSaving, std::function<void (juce::Array<juce::File>)> answer)
    {
        const auto pattern = juce::String ("*") + orvane::presetExtension;
        // Kept in a member because the chooser has to stay alive until its callback has run; a
        // local one would be destroyed as soon as launchAsync returned.
        chooser = std::make_unique<juce::FileChooser> (isSaving ? "Export the sound as a preset file" : "Import preset files",
                                                       isSaving ? juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                                                : juce::File::getSpecialLocation (juce::File::userHomeDirectory),
                                                       pattern);
        const auto flags = isSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                    : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectMultipleItems;
        chooser->launchAsync (flags | juce::FileBrowserComponent::canSelectFiles,
                              [answer] (const juce::FileChooser& c) { answer (c.getResults()); });
    };
}

juce::PopupMenu PresetMenu::makeMenu()
{
    // Null when the sound comes from no user preset in the library. Save, Rename and Delete are
    // then greyed out, since they act on an existing file.
    const auto* current = currentUserPreset();
    juce::PopupMenu menu;
    menu.addItem ("Save", current != nullptr, false, [this] { save(); });
    menu.addItem ("Save As...", [this] { saveAs(); });
    menu.addItem ("Rename...", current != nullptr, false, [this] { rename(); });
    menu.addItem ("Delete...", current != nullptr, false, [this] { remove(); });
    menu.addSeparator();
    menu.addItem ("Import...", [this] { importFiles(); });
    menu.addItem ("Export...", [this] { exportFile(); });
    menu.addItem ("Open Presets Folder", [this] { openFolder(); });

    const auto& skipped = browser.library().skipped;
    if (! skipped.isEmpty())
    {
        menu.addSeparator();
        // The lambda takes its own copy of the list: `skipped` refers into the browser's library,
        // which the next rescan replaces.
        menu.addItem (juce::String (skipped.size()) + " file(s) skipped...",
                      [this, skipped] { tell ("Files skipped", "These files in the presets folder are no presets:\n" + skipped.joinIntoString ("\n")); });
    }
    return menu;
}

// Treat the result as valid only until the next rescan, which replaces the library. Callers
// therefore copy the name, category, file or whole preset into their lambdas and never capture the
// pointer.
const orvane::UserPreset* PresetMenu::currentUserPreset() const
{
    const auto origin = processor.userPresetOrigin();
    return origin ? browser.library().find (origin->name, origin->category) : nullptr;
}

// Reads the live parameter values in the order of the parameter table, so values[i] belongs to
// table[i]. The `file` member is left alone; callers pass the target file separately.
orvane::UserPreset PresetMenu::currentSound (const juce::String& name, const juce::String& category) const
{
    orvane::UserPreset preset;
    preset.name = name;
    preset.category = orvane::knownCategory (category);
    const auto* table = orvane::paramTable();
    for (int i = 0; i < orvane::numParams; ++i)
        preset.values[(size_t) i] = processor.parameters.getRawParameterValue (table[i].id)->load();
    return preset;
}

// On failure the origin and the list stay as they were. On success the origin is set before the
// rescan, because rescan() calls onRescan and whatever that runs should already find the new
// origin.
bool PresetMenu::write (const orvane::UserPreset& preset, const juce::File& file)
{
    const auto result = orvane::savePresetFile (preset, file, browser.folder());
    if (result.failed())
    {
        tell ("Preset not saved", "\"" + preset.name + "\" was not saved: " + result.getErrorMessage());
        return false;
    }
    processor.setUserPresetOrigin (OrvaneProcessor::UserPresetOrigin { preset.name, preset.category, preset.values });
    browser.rescan();
    return true;
}

void PresetMenu::save()
{
    const auto* current = currentUserPreset();
    if (current == nullptr)
        return saveAs();

    // The name, category and file are copied now, as the pointer may not outlast the question. The
    // sound is read only after the yes, so a knob turned while the question is open is saved as
    // well.
    ask ("Save", "Replace \"" + current->name + "\" with the current sound?",
         [safe = self, name = current->name, category = current->category, file = current->file] (bool yes)
         {
             if (safe != nullptr && yes)
                 safe->write (safe->currentSound (name, category), file);
         });
}

void PresetMenu::saveAs()
{
    // The suggestion comes from the user preset the sound was loaded from, or else from the
    // factory program. With program 3 and no origin it is the name and category of presets()[3];
    // program 0 keeps "My Preset".
    juce::String name = "My Preset", category = orvane::userCategory;
    if (const auto origin = processor.userPresetOrigin())
    {
        name = origin->name;
        category = origin->category;
    }
    else if (const auto program = processor.currentProgram.load(); program > 0 && program < processor.getNumPrograms())
    {
        name = orvane::presets()[(size_t) program].name;
        category = orvane::presets()[(size_t) program].category;
    }

    askName ("Save As", name, category, [safe = self] (juce::String typed, juce::String chosen)
             {
                 if (safe != nullptr)
                     safe->saveNamed (typed, chosen);
             });
}

// Second half of Save As, once the name is known. Spaces around the name are dropped, so "  Pad "
// is saved as "Pad" and a name of spaces alone is refused.
void PresetMenu::saveNamed (const juce::String& typedName, const juce::String& chosenCategory)
{
    const auto name = typedName.trim();
    const auto category = orvane::knownCategory (chosenCategory);
    if (name.isEmpty())
        return tell ("Save As", "A preset needs a name.");

    // Only the same name in the same category counts as a clash. The replacement goes into the
    // existing preset's own file, so no second file appears for it; the same name in another
    // category takes the path below and gets a new file.
    if (const auto* existing = browser.library().find (name, category))
    {
        ask ("Save As", "A preset named \"" + name + "\" is already there. Replace it?",
             [safe = self, name, category, file = existing->file] (bool yes)
             {
                 if (safe != nullptr && yes)
                     safe->write (safe->currentSound (name, category), file);
             });
        return;
    }
    write (currentSound (name, category), orvane::newPresetFile (browser.folder(), name));
}

void PresetMenu::rename()
{
    const auto* current = currentUserPreset();
    if (current == nullptr)
        return tell ("Rename", "Load a preset of your own first.");

    // The whole preset is copied, because the renamed file must hold the values stored in the old
    // one and not the sound as it is now, which may have been edited since.
    askName ("Rename", current->name, current->category,
             [safe = self, old = *current] (juce::String typed, juce::String chosen)
             {
                 if (safe == nullptr)
                     return;
                 auto renamed = old;
                 renamed.name = typed.trim();
                 renamed.category = orvane::knownCategory (chosen);
                 if (renamed.name.isEmpty())
                     return safe->tell ("Rename", "A preset needs a name.");
                 // Has to come before the search below: an unchanged name would find the preset
                 // itself there and be reported as already taken.
                 if (renamed.name == old.name && renamed.category == old.category)
                     return;
                 if (safe->browser.library().find (renamed.name, renamed.category) != nullptr)
                     return safe->tell ("Rename", "A preset named \"" + renamed.name + "\" is already there.");

                 // The new file first: should it fail, the old one is still there.
                 const auto file = orvane::newPresetFile (safe->browser.folder(), renamed.name);
                 const auto result = orvane::savePresetFile (renamed, file, safe->browser.folder());
                 if (result.failed())
                     return safe->tell ("Rename", "\"" + old.name + "\" was not renamed: " + result.getErrorMessage());
                 old.file.deleteFile();

                 // The sound stays as it is; only the name it came from changes.
                 auto origin = safe->processor.userPresetOrigin();
                 // Another preset may have been loaded while the dialog was open, so the origin is
                 // renamed only if it still names the old preset. Its stored values are kept.
                 if (origin && origin->name == old.name && origin->category == old.category)
                 {
                     origin->name = renamed.name;
                     origin->category = renamed.category;
                     safe->processor.setUserPresetOrigin (origin);
                 }
                 safe->browser.rescan();
             });
}

void PresetMenu::remove()
{
    const auto* current = currentUserPreset();
    if (current == nullptr)
        return tell ("Delete", "Load a preset of your own first.");

    ask ("Delete", "Move \"" + current->name + "\" to the trash?",
         [safe = self, file = current->file] (bool yes)
         {
             if (safe == nullptr || ! yes)
                 return;
             // Where the desktop has no trash, the file goes for good: the user said so.
             if (! file.moveToTrash() && ! file.deleteFile())
                 return safe->tell ("Delete", "The preset could not be deleted.");

             // The sound is still the one loaded, now from a preset that is gone.
             if (auto origin = safe->processor.userPresetOrigin())
             {
                 // Only the stored values are dropped. The name and category stay in the origin,
                 // so Save As can still suggest them.
                 origin->values.reset();
                 safe->processor.setUserPresetOrigin (origin);
             }
             safe->browser.rescan();
         });
}

// Imports without loading: the current sound and its origin are left alone, and the presets just
// join the list.
void PresetMenu::importFiles()
{
    chooseFiles (false, [safe = self] (juce::Array<juce::File> files)
                 {
                     if (safe == nullptr || files.isEmpty())
                         return;
                     juce::StringArray problems;
                     int imported = 0;
                     for (const auto& file : files)
                     {
                         juce::String why;
                         // Each file is parsed and written out again, not copied, so a file that
                         // is no preset never reaches the folder. A failure is noted and the loop
                         // goes on: with one unreadable file among three, the other two are still
                         // imported.
                         auto preset = orvane::readPresetFile (file, &why);
                         if (! preset)
                         {
                             problems.add (file.getFileName() + ": " + why);
                             continue;
                         }
                         const auto target = orvane::newPresetFile (safe->browser.folder(), preset->name);
                         if (const auto result = orvane::savePresetFile (*preset, target, safe->browser.folder()); result.failed())
                             problems.add (file.getFileName() + ": " + result.getErrorMessage());
                         else
                             ++imported;
                     }
                     // One rescan after the loop covers the whole batch, and it comes before the
                     // message so that the list is already up to date when the user reads it.
                     safe->browser.rescan();
                     // A complete success stays silent; the count appears only along with the
                     // files that failed.
                     if (! problems.isEmpty())
                         safe->tell ("Import", juce::String (imported) + " preset(s) imported. Not imported:\n"
                                                   + problems.joinIntoString ("\n"));
                 });
}

void PresetMenu::exportFile()
{
    chooseFiles (true, [safe = self] (juce::Array<juce::File> files)
                 {
                     if (safe == nullptr || files.isEmpty())
                         return;
                     // The extension is put on whatever the user typed, so "Lead" still becomes a
                     // file that the import filter shows.
                     const auto file = files.getFirst().withFileExtension (orvane::presetExtension);
                     const auto origin = safe->processor.userPresetOrigin();
                     // Without an origin the preset is named after the chosen file and goes under
                     // the user category. The values are read here, after the chooser closes, so
                     // they are those of the sound at that moment.
                     const auto sound = safe->currentSound (origin ? origin->name : file.getFileNameWithoutExtension(),
                                                            origin ? origin->category : juce::String (orvane::userCategory));
                     // Writes the text straight to the chosen place. Neither the origin nor the
                     // list changes, since an export is a copy for use elsewhere.
                     if (const auto result = orvane::replaceFileAtomically (file, orvane::presetFileText (sound)); result.failed())
                         safe->tell ("Export", "The preset was not exported: " + result.getErrorMessage());
                 });
}

void PresetMenu::openFolder()
{
    // The folder may not exist before anything has been saved, so it is created first to give the
    // system's file manager something to open.
    const auto folder = browser.folder();
    if (! folder.isDirectory())
        folder.createDirectory();
    folder.startAsProcess();
}
