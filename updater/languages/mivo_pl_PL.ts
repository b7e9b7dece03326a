<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl_PL">
<context>
    <name>MivoDownloadDialog</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
</context>
<context>
    <name>MivoHttpClient</name>
    <message>
        <source>Cannot write the download of %1 (%2)</source>
        <translation>Nie można zapisać pobieranego pliku %1 (%2)</translation>
    </message>
    <message>
        <source>Download aborted</source>
        <translation>Pobieranie przerwane</translation>
    </message>
    <message>
        <source>Download of %1 ended after %2 of %3 bytes</source>
        <translation>Pobieranie %1 zakończyło się po %2 z %3 bajtów</translation>
    </message>
    <message>
        <source>Download of %1 failed: %2</source>
        <translation>Pobieranie %1 nie powiodło się: %2</translation>
    </message>
    <message>
        <source>Download of %1 failed: nothing received for %2 s</source>
        <translation>Pobieranie %1 nie powiodło się: brak danych przez %2 s</translation>
    </message>
    <message>
        <source>Download of %1 failed: the server sent no answer</source>
        <translation>Pobieranie %1 nie powiodło się: serwer nie odpowiedział</translation>
    </message>
    <message>
        <source>Download of %1 is larger than %2 bytes</source>
        <translation>Pobierany plik %1 jest większy niż %2 bajtów</translation>
    </message>
    <message>
        <source>The server answered %1 %2 for %3</source>
        <translation>Serwer odpowiedział %1 %2 dla %3</translation>
    </message>
</context>
<context>
    <name>Updater_Changelog_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>MivoNet IM update</source>
        <translation>Aktualizacja komunikatora MivoNet</translation>
    </message>
    <message>
        <source>MivoNet instant messenger update is available. Do you wish to download it now?</source>
        <translation>Są dostępne aktualizacje dla komunikatora MivoNet. Czy chcesz pobrać je teraz?</translation>
    </message>
    <message>
        <source>Show changelog</source>
        <translation>Pokaż listę zmian</translation>
    </message>
    <message>
        <source>Download now</source>
        <translation>Pobierz teraz</translation>
    </message>
    <message>
        <source>Download later</source>
        <translation>Pobierz później</translation>
    </message>
</context>
<context>
    <name>Updater_Download_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>MivoNet IM update</source>
        <translation>Aktualizacja komunikatora MivoNet</translation>
    </message>
    <message>
        <source>Downloading...</source>
        <translation>Pobieranie...</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Anuluj</translation>
    </message>
</context>
<context>
    <name>Updater_Install_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>MivoNet IM update</source>
        <translation>Aktualizacja komunikatora MivoNet</translation>
    </message>
    <message>
        <source>Installing...</source>
        <translation>Instalacja...</translation>
    </message>
</context>
<context>
    <name>Updater_Summary_MainWindow</name>
    <message>
        <source>Update</source>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Installation complete</source>
        <translation>Aktualizacje zainstalowane pomyślnie</translation>
    </message>
    <message>
        <source>To complete the update process please restart MivoNet instant messenger.</source>
        <translation>By zakończyć proces instalacji należy uruchomić ponownie komunikator.</translation>
    </message>
    <message>
        <source>View details</source>
        <translation>Pokaż szczegóły</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Zamknij</translation>
    </message>
</context>
<context>
    <name>translation</name>
    <message>
        <source>Update</source>
        <comment>nc</comment>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Update</source>
        <comment>program update</comment>
        <translation>Aktualizuj</translation>
    </message>
    <message>
        <source>Installing package %1:</source>
        <comment>status information about currently installed package</comment>
        <translation>Zainstalowano pakiet %1:</translation>
    </message>
    <message>
        <source>Rollback update</source>
        <comment>restoring application to state before installing update</comment>
        <translation>Cofanie akutalizacji</translation>
    </message>
    <message>
        <source>empty name</source>
        <comment>nc</comment>
        <translation>pusta nazwa</translation>
    </message>
    <message>
        <source>name longer than %1 bytes</source>
        <comment>nc</comment>
        <translation>nazwa dłuższa niż %1 bajtów</translation>
    </message>
    <message>
        <source>control character in name</source>
        <comment>nc</comment>
        <translation>znak sterujący w nazwie</translation>
    </message>
    <message>
        <source>backslash in name</source>
        <comment>nc</comment>
        <translation>ukośnik wsteczny w nazwie</translation>
    </message>
    <message>
        <source>absolute name</source>
        <comment>nc</comment>
        <translation>ścieżka bezwzględna</translation>
    </message>
    <message>
        <source>drive letter in name</source>
        <comment>nc</comment>
        <translation>litera dysku w nazwie</translation>
    </message>
    <message>
        <source>&quot;..&quot; in name</source>
        <comment>nc</comment>
        <translation>&quot;..&quot; w nazwie</translation>
    </message>
    <message>
        <source>&quot;.&quot; in name</source>
        <comment>nc</comment>
        <translation>&quot;.&quot; w nazwie</translation>
    </message>
    <message>
        <source>name ending in a dot or a space</source>
        <comment>nc</comment>
        <translation>nazwa kończąca się kropką lub spacją</translation>
    </message>
    <message>
        <source>&quot;%1&quot; in name</source>
        <comment>nc</comment>
        <translation>&quot;%1&quot; w nazwie</translation>
    </message>
    <message>
        <source>device name %1 in name</source>
        <comment>nc</comment>
        <translation>nazwa urządzenia %1 w nazwie</translation>
    </message>
    <message>
        <source>empty folder name</source>
        <comment>nc</comment>
        <translation>pusta nazwa folderu</translation>
    </message>
    <message>
        <source>not a ZIP archive</source>
        <comment>nc</comment>
        <translation>to nie jest archiwum ZIP</translation>
    </message>
    <message>
        <source>damaged central directory</source>
        <comment>nc</comment>
        <translation>uszkodzony katalog centralny</translation>
    </message>
    <message>
        <source>another entry has the same name (%1)</source>
        <comment>nc</comment>
        <translation>inny element ma tę samą nazwę (%1)</translation>
    </message>
    <message>
        <source>the entries hold more than the %1 allowed</source>
        <comment>nc</comment>
        <translation>elementy zajmują więcej niż dozwolone %1</translation>
    </message>
    <message>
        <source>the entries need more than the %1 free on the disk</source>
        <comment>nc</comment>
        <translation>elementy potrzebują więcej niż %1 wolnego miejsca na dysku</translation>
    </message>
    <message>
        <source>archive in several parts</source>
        <comment>nc</comment>
        <translation>archiwum podzielone na części</translation>
    </message>
    <message>
        <source>damaged ZIP64 end record</source>
        <comment>nc</comment>
        <translation>uszkodzony rekord końcowy ZIP64</translation>
    </message>
    <message>
        <source>name flagged as UTF-8 is not valid UTF-8</source>
        <comment>nc</comment>
        <translation>nazwa oznaczona jako UTF-8 nie jest poprawnym tekstem UTF-8</translation>
    </message>
    <message>
        <source>encrypted entry</source>
        <comment>nc</comment>
        <translation>zaszyfrowany element</translation>
    </message>
    <message>
        <source>unsupported compression method %1</source>
        <comment>nc</comment>
        <translation>nieobsługiwana metoda kompresji %1</translation>
    </message>
    <message>
        <source>unsupported compression method %1 (%2)</source>
        <comment>nc</comment>
        <translation>nieobsługiwana metoda kompresji %1 (%2)</translation>
    </message>
    <message>
        <source>ZIP64 extra field missing or too short</source>
        <comment>nc</comment>
        <translation>brak pola dodatkowego ZIP64 lub jest ono za krótkie</translation>
    </message>
    <message>
        <source>stored entry whose two sizes differ</source>
        <comment>nc</comment>
        <translation>element bez kompresji z dwoma różnymi rozmiarami</translation>
    </message>
    <message>
        <source>folder entry with contents</source>
        <comment>nc</comment>
        <translation>element folderu z zawartością</translation>
    </message>
    <message>
        <source>entry beyond the end of the archive</source>
        <comment>nc</comment>
        <translation>element wykracza poza koniec archiwum</translation>
    </message>
    <message>
        <source>no local header where the central directory points</source>
        <comment>nc</comment>
        <translation>brak nagłówka lokalnego tam, gdzie wskazuje katalog centralny</translation>
    </message>
    <message>
        <source>local header names another entry</source>
        <comment>nc</comment>
        <translation>nagłówek lokalny nazywa inny element</translation>
    </message>
    <message>
        <source>local header and central directory differ in the compression method</source>
        <comment>nc</comment>
        <translation>nagłówek lokalny i katalog centralny podają różne metody kompresji</translation>
    </message>
    <message>
        <source>local header and central directory differ in the CRC-32</source>
        <comment>nc</comment>
        <translation>nagłówek lokalny i katalog centralny podają różne sumy CRC-32</translation>
    </message>
    <message>
        <source>local header and central directory differ in the sizes</source>
        <comment>nc</comment>
        <translation>nagłówek lokalny i katalog centralny podają różne rozmiary</translation>
    </message>
    <message>
        <source>data descriptor differs from the central directory</source>
        <comment>nc</comment>
        <translation>deskryptor danych różni się od katalogu centralnego</translation>
    </message>
    <message>
        <source>entry overlaps %1</source>
        <comment>nc</comment>
        <translation>element nakłada się na %1</translation>
    </message>
    <message>
        <source>more data than the %1 bytes the central directory declares</source>
        <comment>nc</comment>
        <translation>więcej danych niż %1 bajtów podanych w katalogu centralnym</translation>
    </message>
    <message>
        <source>the archive ends inside the entry</source>
        <comment>nc</comment>
        <translation>archiwum kończy się wewnątrz elementu</translation>
    </message>
    <message>
        <source>damaged compressed data</source>
        <comment>nc</comment>
        <translation>uszkodzone dane skompresowane</translation>
    </message>
    <message>
        <source>the compressed data ends before the entry does</source>
        <comment>nc</comment>
        <translation>dane skompresowane kończą się przed końcem elementu</translation>
    </message>
    <message>
        <source>the compressed data is shorter than the size declared for it</source>
        <comment>nc</comment>
        <translation>dane skompresowane są krótsze niż podany dla nich rozmiar</translation>
    </message>
    <message>
        <source>%1 bytes instead of the %2 the central directory declares</source>
        <comment>nc</comment>
        <translation>%1 bajtów zamiast %2 podanych w katalogu centralnym</translation>
    </message>
    <message>
        <source>CRC-32 %1 instead of the %2 the central directory declares</source>
        <comment>nc</comment>
        <translation>CRC-32 %1 zamiast %2 podanej w katalogu centralnym</translation>
    </message>
    <message>
        <source>The update of %1 was refused: %2</source>
        <comment>refused update</comment>
        <extracomment>%1 = component name, %2 = the reason, e.g. &quot;not signed by the publisher&quot;</extracomment>
        <translation>Aktualizacja %1 została odrzucona: %2</translation>
    </message>
    <message>
        <source>The update of %1 was refused: it was built for version %2, and version %3 is installed.</source>
        <comment>refused update</comment>
        <extracomment>%1 = component name, %2 = the version its package was built on, %3 = the installed one</extracomment>
        <translation>Aktualizacja %1 została odrzucona: została przygotowana dla wersji %2, a zainstalowana jest wersja %3.</translation>
    </message>
    <message>
        <source>not signed by the publisher</source>
        <comment>reason an update is refused</comment>
        <translation>nie jest podpisana przez wydawcę</translation>
    </message>
    <message>
        <source>the downloaded file does not match its signature</source>
        <comment>reason an update is refused</comment>
        <translation>pobrany plik nie zgadza się ze swoim podpisem</translation>
    </message>
    <message>
        <source>older than the installed version</source>
        <comment>reason an update is refused</comment>
        <translation>jest starsza niż zainstalowana wersja</translation>
    </message>
    <message>
        <source>not among the installed components</source>
        <comment>reason an update is refused</comment>
        <translation>nie dotyczy żadnego zainstalowanego składnika</translation>
    </message>
    <message>
        <source>built for version %1, and version %2 is installed</source>
        <comment>reason an update is refused</comment>
        <extracomment>%1 = the version the package was built on, %2 = the installed version</extracomment>
        <translation>została przygotowana dla wersji %1, a zainstalowana jest wersja %2</translation>
    </message>
    <message>
        <source>An update is already running.</source>
        <comment>nc</comment>
        <translation>Aktualizacja jest już uruchomiona.</translation>
    </message>
    <message>
        <source>Restoring the previous installation…</source>
        <comment>nc</comment>
        <translation>Przywracanie poprzedniej instalacji…</translation>
    </message>
    <message>
        <source>The previous update was interrupted; the installation was restored.</source>
        <comment>nc</comment>
        <translation>Poprzednia aktualizacja została przerwana; przywrócono poprzedni stan instalacji.</translation>
    </message>
    <message>
        <source>Cannot replace file %1</source>
        <comment>nc</comment>
        <translation>Nie można zastąpić pliku %1</translation>
    </message>
    <message>
        <source>An error occured while rolling back update progress. Software may not work properly. Try reinstalling whole application</source>
        <comment>nc</comment>
        <translation>Wystąpił błąd podczas cofania aktualizacji. Program może nie działać poprawnie. Zalecamy ręczne zainstalowanie najnowszej wersji komunikatora MivoNet pobranej ze strony internetowej producenta.</translation>
    </message>
    <message>
        <source>Failed installing package </source>
        <comment>nc</comment>
        <translation>Błąd podczas instalowania paczki </translation>
    </message>
    <message>
        <source>Copy error: %1 (%2)</source>
        <comment>program update</comment>
        <translation>Błąd kopiowania: %1 (%2)</translation>
    </message>
    <message>
        <source>Cannot run update!</source>
        <comment>nc</comment>
        <translation>Nie można przeprowadzić aktualizacji!</translation>
    </message>
    <message>
        <source>Cannot download %1: the host sent another part of the file than asked for</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: serwer wysłał inną część pliku niż żądana</translation>
    </message>
    <message>
        <source>Cannot download %1: No space left on device</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: brak miejsca na urządzeniu</translation>
    </message>
    <message>
        <source>Cannot download %1: it is larger than the %2 bytes the update server announced</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: plik jest większy niż zapowiedziane przez serwer aktualizacji %2 bajtów</translation>
    </message>
    <message>
        <source>Cannot download %1: it is larger than %2 bytes</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: plik jest większy niż %2 bajtów</translation>
    </message>
    <message>
        <source>Cannot install package %1: no installation folder for type &quot;%2&quot;</source>
        <comment>nc</comment>
        <translation>Nie można zainstalować paczki %1: brak folderu instalacji dla typu &quot;%2&quot;</translation>
    </message>
    <message>
        <source>Cannot create file %1 (%2)</source>
        <comment>nc</comment>
        <translation>Nie można utworzyć pliku %1 (%2)</translation>
    </message>
    <message>
        <source>Unable to open update archive</source>
        <comment>nc</comment>
        <translation>Nie można otworzyć archiwum aktualizacji</translation>
    </message>
    <message>
        <source>Cannot extract update file (%1)!</source>
        <comment>nc</comment>
        <translation>Nie można rozpakować pliku aktualizacji (%1)!</translation>
    </message>
    <message>
        <source>Cannot read file from archive!</source>
        <comment>nc</comment>
        <translation>Nie można odczytać pliku z archiwum!</translation>
    </message>
    <message>
        <source>Cannot read package manifest %1 (%2)</source>
        <comment>nc</comment>
        <translation>Nie można odczytać manifestu paczki %1 (%2)</translation>
    </message>
    <message>
        <source>Wrong project!</source>
        <comment>nc</comment>
        <translation>Nieprawidłowy projekt!</translation>
    </message>
    <message>
        <source>Wrong name!</source>
        <comment>nc</comment>
        <translation>Nieprawidłowa nazwa!</translation>
    </message>
    <message>
        <source>Wrong type!</source>
        <comment>nc</comment>
        <translation>Nieprawidłowy typ!</translation>
    </message>
    <message>
        <source>Wrong version!</source>
        <comment>nc</comment>
        <translation>Nieprawidłowa wersja!</translation>
    </message>
    <message>
        <source>Wrong base version!</source>
        <comment>nc</comment>
        <translation>Nieprawidłowa wersja bazowa!</translation>
    </message>
    <message>
        <source>Cannot remove file %1</source>
        <comment>nc</comment>
        <translation>Nie można usunąć pliku %1</translation>
    </message>
    <message>
        <source>Cannot copy file %1 to %2!</source>
        <comment>nc</comment>
        <translation>Nie można skopiować pliku %1 do %2!</translation>
    </message>
    <message>
        <source>Cannot download %1: only http and https links are supported</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: obsługiwane są tylko odnośniki http i https</translation>
    </message>
    <message>
        <source>Cannot download %1: the link names no host</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: odnośnik nie wskazuje serwera</translation>
    </message>
    <message>
        <source>Cannot download %1: %2</source>
        <comment>nc</comment>
        <translation>Nie można pobrać %1: %2</translation>
    </message>
    <message>
        <source>Check updates</source>
        <comment>nc</comment>
        <translation>Sprawdź aktualizacje</translation>
    </message>
    <message>
        <source>An error occured while comunicating update server. Check your internet connection.</source>
        <comment>nc</comment>
        <translation>Wystąpił błąd podczas komunikacji z serwerem aktualizacji. Sprawdź swoje połączenie internetowe.</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect to update server. Check your internet connection.</source>
        <comment>nc</comment>
        <translation>Nie można nawiązać połączenie z serwerem aktualizacji. Sprawdź swoje połączenie internetowe.</translation>
    </message>
    <message>
        <source>Cannot create temporary folder %1 (%2)</source>
        <comment>nc</comment>
        <translation>Nie można utworzyć folderu tymczasowego %1 (%2)</translation>
    </message>
    <message>
        <source>Cannot use temporary folder %1 (%2)</source>
        <comment>nc</comment>
        <translation>Nie można użyć folderu tymczasowego %1 (%2)</translation>
    </message>
    <message>
        <source>Refusing to use temporary folder %1: %2</source>
        <comment>nc</comment>
        <translation>Odmowa użycia folderu tymczasowego %1: %2</translation>
    </message>
    <message>
        <source>Show changelog</source>
        <comment>nc</comment>
        <translation>Pokaż listę zmian</translation>
    </message>
    <message>
        <source>Hide changelog</source>
        <comment>nc</comment>
        <translation>Ukryj listę zmian</translation>
    </message>
    <message>
        <source>No updates available.</source>
        <comment>nc</comment>
        <translation>Brak nowych aktualizacji.</translation>
    </message>
    <message>
        <source>Installation failed</source>
        <comment>nc</comment>
        <translation>Aktualizacja nie powiodła się</translation>
    </message>
    <message>
        <source>Please reinstall application with package from official web page</source>
        <comment>nc</comment>
        <translation>Pobierz komunikator MivoNet ze strony internetowej producenta i zainstaluj go ponownie.</translation>
    </message>
    <message>
        <source>No temporary folder</source>
        <comment>nc</comment>
        <translation>Brak folderu tymczasowego</translation>
    </message>
    <message>
        <source>answer larger than %1 bytes</source>
        <comment>reason</comment>
        <translation>odpowiedź większa niż %1 bajtów</translation>
    </message>
    <message>
        <source>answer holds a NUL byte</source>
        <comment>reason</comment>
        <translation>odpowiedź zawiera bajt NUL</translation>
    </message>
    <message>
        <source>answer with more than %1 requests</source>
        <comment>reason</comment>
        <translation>odpowiedź z więcej niż %1 żądaniami</translation>
    </message>
    <message>
        <source>Cannot write the record of the update: %1</source>
        <comment>nc</comment>
        <translation>Nie można zapisać dziennika aktualizacji: %1</translation>
    </message>
    <message>
        <source>An error occured while installing updates</source>
        <comment>nc</comment>
        <translation>Wystąpił błąd podczas instalowania aktualizacji</translation>
    </message>
    <message>
        <source>cannot copy the link</source>
        <comment>reason</comment>
        <translation>nie można skopiować dowiązania</translation>
    </message>
    <message>
        <source>%1 holds an unfinished update</source>
        <comment>reason</comment>
        <translation>%1 zawiera niedokończoną aktualizację</translation>
    </message>
    <message>
        <source>no staging folder</source>
        <comment>reason</comment>
        <translation>brak folderu roboczego</translation>
    </message>
    <message>
        <source>%1 is a folder</source>
        <comment>reason</comment>
        <translation>%1 jest folderem</translation>
    </message>
    <message>
        <source>the package holds no file %1</source>
        <comment>reason</comment>
        <translation>pakiet nie zawiera pliku %1</translation>
    </message>
    <message>
        <source>the package holds no manifest %1</source>
        <comment>reason</comment>
        <translation>pakiet nie zawiera manifestu %1</translation>
    </message>
    <message>
        <source>it names no file</source>
        <comment>reason</comment>
        <translation>nie wskazuje żadnego pliku</translation>
    </message>
    <message>
        <source>its file name has a folder part</source>
        <comment>reason</comment>
        <translation>jego nazwa pliku zawiera folder</translation>
    </message>
    <message>
        <source>its file name holds a NUL character</source>
        <comment>reason</comment>
        <translation>jego nazwa pliku zawiera znak NUL</translation>
    </message>
    <message>
        <source>libsodium cannot be initialised</source>
        <comment>reason</comment>
        <translation>nie można zainicjować biblioteki libsodium</translation>
    </message>
    <message>
        <source>longer than %1 bytes</source>
        <comment>reason</comment>
        <translation>dłuższy niż %1 bajtów</translation>
    </message>
    <message>
        <source>it is a symbolic link</source>
        <comment>reason</comment>
        <translation>jest dowiązaniem symbolicznym</translation>
    </message>
    <message>
        <source>it is not a folder</source>
        <comment>reason</comment>
        <translation>nie jest folderem</translation>
    </message>
    <message>
        <source>it belongs to another user</source>
        <comment>reason</comment>
        <translation>należy do innego użytkownika</translation>
    </message>
    <message>
        <source>other users can write to it</source>
        <comment>reason</comment>
        <translation>inni użytkownicy mogą do niego zapisywać</translation>
    </message>
    <message>
        <source>error %1</source>
        <comment>reason</comment>
        <translation>błąd %1</translation>
    </message>
    <message>
        <source>cannot change the permissions</source>
        <comment>reason</comment>
        <translation>nie można zmienić uprawnień</translation>
    </message>
    <message>
        <source>Cannot patch file %1</source>
        <comment>nc</comment>
        <translation>Nie można załatać pliku %1</translation>
    </message>
    <message>
        <source>Downloading the full package of %1</source>
        <comment>nc</comment>
        <translation>Pobieranie pełnego pakietu %1</translation>
    </message>
    <message>
        <source>The changes of %1 did not fit the installed files, so its full package was installed (%2).</source>
        <comment>nc</comment>
        <translation>Zmiany %1 nie pasowały do zainstalowanych plików, więc zainstalowano pełny pakiet (%2).</translation>
    </message>
    <message>
        <source>out of memory</source>
        <comment>reason</comment>
        <translation>brak pamięci</translation>
    </message>
    <message>
        <source>the installed file cannot be read (%1)</source>
        <comment>reason</comment>
        <translation>nie można odczytać zainstalowanego pliku (%1)</translation>
    </message>
    <message>
        <source>the installed file has %1 bytes, the patch was made for %2</source>
        <comment>reason</comment>
        <translation>zainstalowany plik ma %1 bajtów, łatka została przygotowana dla %2</translation>
    </message>
    <message>
        <source>the installed file is not the one the patch was made for</source>
        <comment>reason</comment>
        <translation>zainstalowany plik nie jest tym, dla którego przygotowano łatkę</translation>
    </message>
    <message>
        <source>the package does not say what the patch applies to</source>
        <comment>reason</comment>
        <translation>pakiet nie określa, do czego stosuje się łatka</translation>
    </message>
    <message>
        <source>the package holds no stored patch %1</source>
        <comment>reason</comment>
        <translation>pakiet nie zawiera zapisanej łatki %1</translation>
    </message>
    <message>
        <source>the patch cannot be read (%1)</source>
        <comment>reason</comment>
        <translation>nie można odczytać łatki (%1)</translation>
    </message>
    <message>
        <source>the patch is damaged</source>
        <comment>reason</comment>
        <translation>łatka jest uszkodzona</translation>
    </message>
    <message>
        <source>the patch is damaged (%1)</source>
        <comment>reason</comment>
        <translation>łatka jest uszkodzona (%1)</translation>
    </message>
    <message>
        <source>the patch is larger than the updater applies</source>
        <comment>reason</comment>
        <translation>łatka jest większa, niż program aktualizujący może zastosować</translation>
    </message>
    <message>
        <source>the patch makes %1 bytes, the package names %2</source>
        <comment>reason</comment>
        <translation>łatka daje %1 bajtów, a pakiet podaje %2</translation>
    </message>
    <message>
        <source>the patched file is not the one the package names</source>
        <comment>reason</comment>
        <translation>załatany plik nie jest tym, który podaje pakiet</translation>
    </message>
    <message>
        <source>the patch makes more than the %1 bytes the package names</source>
        <comment>reason</comment>
        <translation>łatka daje więcej niż %1 bajtów podanych przez pakiet</translation>
    </message>
</context>
</TS>
