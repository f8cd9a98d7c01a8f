import QtQuick
import QtQuick.Layouts

// A column of fields; validate() runs every field's validator and answers whether all passed.
ColumnLayout {
    id: form

    function fields() {
        const found = []
        const visit = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (typeof child.validate === "function" && child.errorText !== undefined)
                    found.push(child)
                else
                    visit(child)
            }
        }
        visit(form)
        return found
    }
    function validate() {
        let valid = true
        for (const field of fields())
            valid = field.validate() && valid
        return valid
    }
    function clearErrors() {
        for (const field of fields())
            field.clearError()
    }

    spacing: 12
}
