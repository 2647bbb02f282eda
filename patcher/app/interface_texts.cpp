// The numbered interface texts in four languages, and the text language.
#include "patcher/app/interface_texts.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "platform/environment.h"

namespace {

// One row per id. Each pointer is a NUL-terminated UTF-16 literal with static storage, so LoadText
// can build a string from any row at any time. The column it reads is chosen by
// CurrentTextLanguage at each call.
struct TextRow {
    int id;
    const char16_t* english;
    const char16_t* german;
    const char16_t* french;
    const char16_t* russian;
};

// Sorted by id; "\n" is a line feed of the text and trailing blanks belong
// to it (the callers append a name).
constexpr TextRow kTexts[] = {
    {121, u"print usage", u"Verwendung anzeigen", u"afficher l'utilisation", u"показать справку"},
    {122, u"suppress admin privilege escalation", u"keine Anhebung auf Administratorrechte",
     u"ne pas demander les droits d'administrateur", u"не запрашивать права администратора"},
    {123, u"current_install_version", u"aktuelle_installierte_Version", u"version_installee",
     u"текущая_версия_установки"},
    {124, u"text file of FTP patch servers", u"Textdatei mit FTP-Patchservern",
     u"fichier texte des serveurs de correctifs FTP", u"текстовый файл со списком FTP-серверов"},
    {125, u"FTP patch server address", u"Adresse des FTP-Patchservers",
     u"adresse du serveur de correctifs FTP", u"адрес FTP-сервера обновлений"},
    {126, u"final version", u"Endversion", u"version finale", u"конечная версия"},
    {127, u"target_directory", u"Zielordner", u"dossier_cible", u"целевая_папка"},
    {129, u"repair client instead of patch", u"Installation reparieren statt patchen",
     u"réparer l'installation au lieu de la mettre à jour",
     u"восстановить установку вместо обновления"},
    {130, u"launch program onexit", u"Programm beim Beenden starten",
     u"lancer un programme à la sortie", u"запустить программу при выходе"},
    {132,
     u"Either the current Windows user account does not have sufficient privileges to install "
     u"the patch or the Velmar files are in use.\nPlease login with Administrative access, ensure "
     u"that all instances of Velmar are closed, and try again.",
     u"Entweder hat das aktuelle Benutzerkonto nicht genügend Rechte, um den Patch zu "
     u"installieren, oder die Velmar-Dateien werden verwendet.\nBitte melden Sie sich mit "
     u"Administratorrechten an, schließen Sie alle Velmar-Instanzen und versuchen Sie es erneut.",
     u"Soit le compte utilisateur actuel n'a pas les droits suffisants pour installer le "
     u"correctif, soit les fichiers de Velmar sont utilisés.\nConnectez-vous avec des droits "
     u"d'administrateur, fermez toutes les instances de Velmar et réessayez.",
     u"Либо у текущей учётной записи недостаточно прав для установки обновления, либо файлы "
     u"Velmar используются.\nВойдите с правами администратора, закройте все копии Velmar и "
     u"повторите попытку."},
    {134, u"Requires Administrator Privileges", u"Administratorrechte erforderlich",
     u"Droits d'administrateur requis", u"Требуются права администратора"},
    {136, u"Failed to read list of servers from ", u"Serverliste konnte nicht gelesen werden aus ",
     u"Impossible de lire la liste des serveurs depuis ",
     u"Не удалось прочитать список серверов из "},
    {138, u"Error creating process, code: ", u"Fehler beim Starten des Prozesses, Code: ",
     u"Erreur lors de la création du processus, code : ", u"Ошибка создания процесса, код: "},
    {141, u"Searching for patches...", u"Suche nach Patches...", u"Recherche de correctifs...",
     u"Поиск обновлений..."},
    {143, u"No (more) patches at server for version: ",
     u"Keine (weiteren) Patches auf dem Server für Version: ",
     u"Pas (plus) de correctifs sur le serveur pour la version : ",
     u"На сервере нет (больше) обновлений для версии: "},
    {144,
     u"Unable to determine the size of the patch file. Possible problem with local proxy or "
     u"firewall software.",
     u"Die Größe der Patchdatei konnte nicht bestimmt werden. Möglicherweise ein Problem mit "
     u"einem lokalen Proxy oder einer Firewall.",
     u"Impossible de déterminer la taille du fichier de correctif. Problème possible avec un "
     u"proxy local ou un pare-feu.",
     u"Не удалось определить размер файла обновления. Возможна проблема с локальным прокси или "
     u"брандмауэром."},
    {145, u"Unable to create temporary file.", u"Temporäre Datei konnte nicht angelegt werden.",
     u"Impossible de créer le fichier temporaire.", u"Не удалось создать временный файл."},
    {146, u"Unable to create temporary directory.",
     u"Temporärer Ordner konnte nicht angelegt werden.",
     u"Impossible de créer le dossier temporaire.", u"Не удалось создать временную папку."},
    {147, u"Downloading patch file...", u"Patchdatei wird heruntergeladen...",
     u"Téléchargement du fichier de correctif...", u"Загрузка файла обновления..."},
    {148, u"Patch download failed.", u"Herunterladen des Patches fehlgeschlagen.",
     u"Échec du téléchargement du correctif.", u"Не удалось загрузить обновление."},
    {149, u"Unpacking patch file...", u"Patchdatei wird entpackt...",
     u"Décompression du fichier de correctif...", u"Распаковка файла обновления..."},
    {150, u"Failed to extract the patch archive.", u"Das Patcharchiv konnte nicht entpackt werden.",
     u"Impossible d'extraire l'archive du correctif.", u"Не удалось распаковать архив обновления."},
    {151, u"Patching from %s to %s...\n", u"Patche von %s auf %s...\n",
     u"Mise à jour de %s vers %s...\n", u"Обновление с %s до %s...\n"},
    {152, u"\nFailed to apply the patch: ", u"\nPatch konnte nicht angewendet werden: ",
     u"\nImpossible d'appliquer le correctif : ", u"\nНе удалось применить обновление: "},
    {154, u"Patching requires Administrator privileges.",
     u"Zum Patchen sind Administratorrechte erforderlich.",
     u"La mise à jour requiert des droits d'administrateur.",
     u"Для обновления требуются права администратора."},
    {157, u"Unable to patch - files in use.", u"Patchen nicht möglich - Dateien werden verwendet.",
     u"Mise à jour impossible - fichiers en cours d'utilisation.",
     u"Обновление невозможно - файлы используются."},
    {158,
     u"One or more Velmar-related executables are currently running. Please ensure that all "
     u"instances of Velmar, Assetdesk, VelmarUtil and the Launcher are closed and then retry "
     u"patching.",
     u"Ein oder mehrere Velmar-Programme laufen gerade. Bitte schließen Sie alle Instanzen von "
     u"Velmar, Assetdesk, VelmarUtil und dem Launcher und versuchen Sie das Patchen erneut.",
     u"Un ou plusieurs programmes de Velmar sont en cours d'exécution. Fermez toutes les "
     u"instances de Velmar, Assetdesk, VelmarUtil et du Launcher, puis relancez la mise à jour.",
     u"Запущена одна или несколько программ Velmar. Закройте все копии Velmar, Assetdesk, "
     u"VelmarUtil и Launcher и повторите обновление."},
    {159, u"Files In Use", u"Dateien in Verwendung", u"Fichiers en cours d'utilisation",
     u"Файлы используются"},
    {162, u"Patching completed.", u"Patchen abgeschlossen.", u"Mise à jour terminée.",
     u"Обновление завершено."},
    {163, u"Patching aborted.", u"Patchen abgebrochen.", u"Mise à jour interrompue.",
     u"Обновление прервано."},
    {171, u"Patching install:", u"Installation patchen:", u"Installation à mettre à jour :",
     u"Обновляемая установка:"},
    {172, u"Repairing install:", u"Installation reparieren:", u"Installation à réparer :",
     u"Восстанавливаемая установка:"},
    {173, u"Repair", u"Reparieren", u"Réparer", u"Восстановить"},
    {178, u"Unable to extract the patch data from this patch file.",
     u"Die Patchdaten konnten nicht aus dieser Patchdatei entpackt werden.",
     u"Impossible d'extraire les données de ce fichier de correctif.",
     u"Не удалось извлечь данные обновления из этого файла."},
    {181, u"File error while reading patch data.", u"Dateifehler beim Lesen der Patchdaten.",
     u"Erreur de fichier lors de la lecture des données du correctif.",
     u"Ошибка файла при чтении данных обновления."},
    {184, u"This patch file is not applicable to your current installation version.",
     u"Diese Patchdatei passt nicht zur installierten Version.",
     u"Ce fichier de correctif ne s'applique pas à la version installée.",
     u"Этот файл обновления не подходит к установленной версии."},
    {185, u"There are no more patches for this build.",
     u"Für diesen Build gibt es keine weiteren Patches.",
     u"Il n'y a plus de correctifs pour cette version.", u"Для этой сборки больше нет обновлений."},
    {187, u"Ready to install from local patch file.",
     u"Bereit zur Installation aus der lokalen Patchdatei.",
     u"Prêt à installer depuis le fichier de correctif local.",
     u"Готово к установке из локального файла обновления."},
    {188, u"Current version: %s.", u"Aktuelle Version: %s.", u"Version actuelle : %s.",
     u"Текущая версия: %s."},
    {240,
     u"Insufficient disk space available for patching. Please ensure that at least %dMB are "
     u"available.",
     u"Nicht genügend Speicherplatz zum Patchen. Bitte sorgen Sie für mindestens %dMB freien "
     u"Speicher.",
     u"Espace disque insuffisant pour la mise à jour. Assurez-vous qu'au moins %dMB sont "
     u"disponibles.",
     u"Недостаточно места на диске для обновления. Освободите не менее %dMB."},
    {241, u"Checking for available disk space for patching.",
     u"Freier Speicherplatz für das Patchen wird geprüft.",
     u"Vérification de l'espace disque disponible pour la mise à jour.",
     u"Проверка свободного места на диске для обновления."},
    {242,
     u"Patch installer is unable to determine whether sufficient disk space is available for "
     u"this installation. Patching may fail if insufficient disk space is available.",
     u"Der Patch-Installer kann nicht feststellen, ob genügend Speicherplatz vorhanden ist. Das "
     u"Patchen kann bei zu wenig Speicherplatz fehlschlagen.",
     u"Le programme de mise à jour ne peut pas déterminer si l'espace disque est suffisant. La "
     u"mise à jour peut échouer si l'espace manque.",
     u"Программа обновления не может определить, достаточно ли места на диске. При нехватке "
     u"места обновление может завершиться ошибкой."},
    {244,
     u"This patch installer requires at least Service Pack 3 for Windows XP. \nThe patch can be "
     u"retried once the Service Pack is installed.",
     u"Dieser Patch-Installer benötigt mindestens Service Pack 3 für Windows XP. \nDer Patch kann "
     u"nach der Installation des Service Packs erneut versucht werden.",
     u"Ce programme de mise à jour requiert au moins le Service Pack 3 de Windows XP. \nLa mise à "
     u"jour pourra être relancée une fois le Service Pack installé.",
     u"Для этой программы обновления нужен как минимум Service Pack 3 для Windows XP. \nПовторите "
     u"обновление после установки Service Pack."},
    {245,
     u"Warning: %d old patch backup files were found in the target directory.\n\nThese files "
     u"may interfere with the patch process and will be deleted if you choose to "
     u"continue.\nWould you still like to continue?",
     u"Warnung: Im Zielordner wurden %d alte Patch-Sicherungsdateien gefunden.\n\nDiese Dateien "
     u"können das Patchen stören und werden gelöscht, wenn Sie fortfahren.\nMöchten Sie "
     u"trotzdem fortfahren?",
     u"Attention : %d anciens fichiers de sauvegarde de correctifs ont été trouvés dans le "
     u"dossier cible.\n\nIls peuvent gêner la mise à jour et seront supprimés si vous "
     u"continuez.\nVoulez-vous continuer ?",
     u"Внимание: в целевой папке найдено старых резервных файлов обновлений: %d.\n\nОни могут "
     u"помешать обновлению и будут удалены, если вы продолжите.\nПродолжить?"},
    {246, u"Failed to delete patch backup files.",
     u"Patch-Sicherungsdateien konnten nicht gelöscht werden.",
     u"Impossible de supprimer les fichiers de sauvegarde des correctifs.",
     u"Не удалось удалить резервные файлы обновлений."},
    {255,
     u"This version of Velmar requires the August 2009 release of DirectX9. \nThe patch can be "
     u"retried once DirectX is updated.",
     u"Diese Velmar-Version benötigt DirectX9 in der Version vom August 2009. \nDer Patch kann "
     u"nach dem Aktualisieren von DirectX erneut versucht werden.",
     u"Cette version de Velmar requiert DirectX9 dans sa version d'août 2009. \nLa mise à jour "
     u"pourra être relancée une fois DirectX mis à jour.",
     u"Для этой версии Velmar нужен DirectX9 выпуска августа 2009 года. \nПовторите обновление "
     u"после обновления DirectX."},
};

// Holds TEXT_LANGUAGE_USER until UseEnglishTexts stores English; nothing in this file sets it
// back. It is stored as the enum's underlying uint16_t and cast back in CurrentTextLanguage, and
// it is atomic so that any thread may read it while another switches it.
std::atomic<uint16_t> g_textLanguage{TEXT_LANGUAGE_USER};

// Reads the environment anew on every call and caches nothing. While the language is
// TEXT_LANGUAGE_USER, a change to these variables therefore takes effect on the next LoadText.
TextLanguage UserLanguage() {
    // The first variable that is set and not empty decides, as for gettext.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // A variable that is unset or set to an empty value is passed over, and the next name is
        // tried.
        std::optional<std::string> value = platform::GetEnvironment(name);
        if (!value || value->empty())
            continue;
        // Only the first two bytes count: "de_DE.UTF-8" gives "de", so German; "fr" alone gives
        // French. A value such as "C" stays "C", so English. The first usable variable ends the
        // search even when it names no supported language: LC_ALL="C" with LANG="de_DE" gives
        // English, not German.
        std::string code = value->substr(0, 2);
        if (code == "de")
            return TEXT_LANGUAGE_GERMAN;
        if (code == "fr")
            return TEXT_LANGUAGE_FRENCH;
        if (code == "ru")
            return TEXT_LANGUAGE_RUSSIAN;
        return TEXT_LANGUAGE_ENGLISH;
    }
    // Reached when all three variables are unset or empty.
    return TEXT_LANGUAGE_ENGLISH;
}

}  // namespace

// Never returns TEXT_LANGUAGE_USER: that value is resolved through the environment on each call,
// so the result can change between two calls until UseEnglishTexts fixes it.
TextLanguage CurrentTextLanguage() {
    uint16_t language = g_textLanguage.load();
    return language == TEXT_LANGUAGE_USER ? UserLanguage() : static_cast<TextLanguage>(language);
}

void UseEnglishTexts() { g_textLanguage.store(TEXT_LANGUAGE_ENGLISH); }

// Binary search over kTexts, which works only while the table stays sorted by ascending id. For id
// 128, which has no row, lower_bound stops at row 129. The id check then fails and the result is
// empty, as it is for an id above 255, where the search reaches the end.
std::u16string LoadText(int id) {
    const TextRow* row = std::lower_bound(std::begin(kTexts), std::end(kTexts), id,
                                          [](const TextRow& r, int key) { return r.id < key; });
    if (row == std::end(kTexts) || row->id != id)
        return {};
    // Any value other than the three named languages falls to the English column,
    // TEXT_LANGUAGE_ENGLISH included.
    switch (CurrentTextLanguage()) {
    case TEXT_LANGUAGE_GERMAN:
        return row->german;
    case TEXT_LANGUAGE_FRENCH:
        return row->french;
    case TEXT_LANGUAGE_RUSSIAN:
        return row->russian;
    default:
        return row->english;
    }
}

// The buffer size is fixed by the parameter's type, so callers cannot pass a shorter array. An
// unknown id yields an empty, terminated buffer and 0.
std::size_t LoadText(int id, char16_t (&buffer)[kTextBufferUnits]) {
    std::u16string text = LoadText(id);
    // One unit is kept for the terminator. A 300-unit text copies 255 units and writes the NUL at
    // index 255; a 40-unit text copies all 40 and writes it at index 40.
    std::size_t count = std::min(text.size(), kTextBufferUnits - 1);
    std::copy_n(text.data(), count, buffer);
    // Written in every case, so the buffer is always terminated, even when the text is empty.
    buffer[count] = 0;
    return count;
}
