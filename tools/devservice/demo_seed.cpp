#include "dev_service_p.h"

using namespace Qt::StringLiterals;

namespace devservice {

QList<QPair<QString, QString>> DevService::seedDemo()
{
    struct Demo { int id; QString username, password, first, last; };
    const QList<Demo> demos = {
        {1, u"admin"_s, u"admin-demo-1"_s, u"Администратор"_s, QString()},
        {2, u"alice"_s, u"alice-demo-2"_s, u"Алиса"_s, u"Иванова"_s},
        {3, u"bob"_s, u"bob-demo-3"_s, u"Борис"_s, u"Петров"_s},
        {4, u"carol"_s, u"carol-demo-4"_s, u"Карина"_s, u"Смирнова"_s},
    };
    QList<QPair<QString, QString>> out;
    for (const Demo &d : demos) {
        AccountSpec spec;
        spec.id = d.id;
        spec.username = d.username;
        spec.password = d.password;
        spec.firstName = d.first;
        spec.lastName = d.last;
        if (createAccount(spec))
            out.append({d.username, d.password});
    }
    return out;
}

} // namespace devservice
