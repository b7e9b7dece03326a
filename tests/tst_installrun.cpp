#include "MivoTestSupport.h"
class T : public QObject
{
    Q_OBJECT
};
MIVO_TEST_MAIN(T)
#include "tst_installrun.moc"
