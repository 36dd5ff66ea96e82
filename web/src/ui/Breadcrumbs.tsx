// A breadcrumb trail; every crumb but the last is a link that navigates
// through the caller's action.
import { Breadcrumb, Breadcrumbs as AriaBreadcrumbs, Link } from "react-aria-components";

export interface Crumb {
  id: string;
  label: string;
}

export function Breadcrumbs({ items, onAction }: { items: readonly Crumb[]; onAction: (id: string) => void }) {
  return (
    <AriaBreadcrumbs items={items} className="qm-breadcrumbs" onAction={(key) => onAction(String(key))}>
      {(item) => (
        <Breadcrumb id={item.id} className="qm-breadcrumb">
          <Link className="qm-breadcrumb-link">{item.label}</Link>
        </Breadcrumb>
      )}
    </AriaBreadcrumbs>
  );
}
