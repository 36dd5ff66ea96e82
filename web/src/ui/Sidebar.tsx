// The collapsible sidebar frame: header, scrolling sections, footer. Collapsed,
// it keeps only icons; labels stay available to assistive technology. Every
// entry is a button of its own, so Tab reaches each one and Enter opens it.
import type { ReactNode, Ref } from "react";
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

export function SidebarSection({ title, className, children }: { title?: string; className?: string; children: ReactNode }) {
  return (
    <div className={cn("qm-sidebar-section", className)} role="group" aria-label={title}>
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
  /** Shown after the entry's button in the same list item, such as a "More" menu. */
  after?: ReactNode;
  rowRef?: Ref<HTMLLIElement>;
}

export function SidebarItem({ icon, label, badge, current, collapsed, onPress, trailing, after, rowRef }: SidebarItemProps) {
  const button = (
    <AriaButton
      className={cn("qm-sidebar-item", current && "is-current")}
      aria-current={current ? "page" : undefined}
      onPress={onPress}
    >
      <Icon name={icon} />
      <span className={cn("qm-sidebar-label", collapsed && "qm-visually-hidden")} dir="auto">
        {label}
      </span>
      {trailing}
      {badge !== undefined && (
        <span className={cn("qm-badge", collapsed && "qm-visually-hidden")}>{badge}</span>
      )}
    </AriaButton>
  );
  return (
    <li ref={rowRef} className={after ? "qm-sidebar-row" : undefined}>
      {collapsed ? <Tooltip content={label} placement="end">{button}</Tooltip> : button}
      {after}
    </li>
  );
}
