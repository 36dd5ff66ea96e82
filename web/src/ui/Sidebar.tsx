// The collapsible sidebar frame: header, scrolling sections, footer. Collapsed,
// it keeps only icons; labels stay available to assistive technology. Every
// entry is a button of its own, so Tab reaches each one and Enter opens it.
import type { ReactNode } from "react";
import { Button as AriaButton } from "react-aria-components";
import { cn } from "./cn";
import { Icon, type IconName } from "./icons";
import { Tooltip } from "./Tooltip";

export function Sidebar({ collapsed, label, children }: { collapsed: boolean; label: string; children: ReactNode }) {
  return (
    <nav aria-label={label} className={cn("qm-sidebar", collapsed && "is-collapsed")} data-collapsed={collapsed || undefined}>
      {children}
    </nav>
  );
}

export function SidebarSection({ title, children }: { title?: string; children: ReactNode }) {
  return (
    <div className="qm-sidebar-section" role="group" aria-label={title}>
      {title && <div className="qm-sidebar-section-title" aria-hidden="true">{title}</div>}
      <ul className="qm-sidebar-list">{children}</ul>
    </div>
  );
}

export interface SidebarItemProps {
  icon: IconName;
  label: string;
  badge?: number;
  current?: boolean;
  collapsed: boolean;
  onPress: () => void;
  trailing?: ReactNode;
}

export function SidebarItem({ icon, label, badge, current, collapsed, onPress, trailing }: SidebarItemProps) {
  const button = (
    <AriaButton
      className={cn("qm-sidebar-item", current && "is-current")}
      aria-current={current ? "page" : undefined}
      onPress={onPress}
    >
      <Icon name={icon} />
      <span className={cn("qm-sidebar-label", collapsed && "qm-visually-hidden")}>{label}</span>
      {trailing}
      {badge !== undefined && (
        <span className={cn("qm-badge", collapsed && "qm-visually-hidden")}>{badge}</span>
      )}
    </AriaButton>
  );
  return <li>{collapsed ? <Tooltip content={label} placement="end">{button}</Tooltip> : button}</li>;
}
