// The shell's sidebar: mark and collapse button, Quick Search, the library
// and this-computer entries with their counts, the collections slot, Settings and
// the account menu. Entries that depend on counts appear only while they apply.
import { IconButton, Menu, PlainButton, MenuItem, Sidebar, SidebarItem, SidebarSection, cn } from "../../ui";
import { accountOf } from "./derived";
import { ProductMark } from "./Mark";
import { slots } from "./slots";
import type { View } from "./state";
import { useDerived, useShellState, useShellStore } from "./useShell";

export interface ShellSidebarProps {
  collapsed: boolean;
  onToggle: () => void;
  onQuickSearch: () => void;
}

export function ShellSidebar({ collapsed, onToggle, onQuickSearch }: ShellSidebarProps) {
  const store = useShellStore();
  const state = useShellState();
  const derived = useDerived();
  const view = state.route.view;
  const account = accountOf(state);
  const entry = (target: View) => ({
    collapsed,
    current: view === target,
    onPress: () => store.navigate({ view: target }),
  });

  return (
    <Sidebar collapsed={collapsed} label="Sidebar">
      <div className="qm-sidebar-header">
        <span className="qm-sidebar-brand">
          <ProductMark />
          {!collapsed && <span className="qm-sidebar-brand-name">Quenmarrow</span>}
        </span>
        <IconButton icon="sidebar" label={collapsed ? "Expand sidebar" : "Collapse sidebar"} onPress={onToggle} />
      </div>
      <div className="qm-sidebar-body">
        <SidebarSection>
          <SidebarItem
            icon="search"
            label="Quick Search"
            collapsed={collapsed}
            onPress={onQuickSearch}
            trailing={
              !collapsed && (
                <span className="qm-key-hint" aria-hidden="true">
                  <kbd>Ctrl</kbd>
                  <kbd>K</kbd>
                </span>
              )
            }
          />
        </SidebarSection>
        <SidebarSection title="Library">
          <SidebarItem icon="grid" label="Skills" badge={derived.counts.skills} {...entry("skills")} />
          <SidebarItem icon="users" label="Publishers" badge={derived.counts.publishers} {...entry("publishers")} />
          <SidebarItem icon="package" label="Packs" badge={derived.counts.packs} {...entry("packs")} />
          <SidebarItem icon="star" label="Favorites" badge={derived.counts.favorites} {...entry("favorites")} />
        </SidebarSection>
        <SidebarSection title="This computer">
          <SidebarItem icon="laptop" label="On this computer" badge={derived.counts.mac} {...entry("mac")} />
          {derived.updateCount > 0 && (
            <SidebarItem
              icon="arrow-up-circle"
              label="Updates available"
              badge={derived.updateCount}
              collapsed={collapsed}
              onPress={() => store.navigate({ view: "mac" })}
            />
          )}
          {(derived.reviewCount > 0 || view === "review") && (
            <SidebarItem icon="inbox" label="Review" badge={derived.reviewCount} {...entry("review")} />
          )}
          {(derived.uploadCount > 0 || view === "upload") && (
            <SidebarItem icon="upload" label="Upload to cloud" badge={derived.uploadCount} {...entry("upload")} />
          )}
        </SidebarSection>
        <slots.CollectionsNavigation collapsed={collapsed} />
      </div>
      <div className="qm-sidebar-footer">
        <SidebarSection>
          <SidebarItem icon="settings" label="Settings" collapsed={collapsed} onPress={() => store.openSettings("folders")} />
        </SidebarSection>
        <Menu
          label="Account"
          placement="top start"
          trigger={
            <PlainButton className={cn("qm-account", collapsed && "is-collapsed")} aria-label={`${account.name}, ${account.detail}, account`}>
              {/* Drawn from the attribute: the initials repeat the name and are no part of it. */}
              <span className="qm-account-initials" aria-hidden="true" data-initials={account.initials} />
              {!collapsed && (
                <span className="qm-account-text">
                  <span className="qm-account-name" dir="auto">
                    {account.name}
                  </span>{" "}
                  <span className="qm-account-detail">{account.detail}</span>
                </span>
              )}
            </PlainButton>
          }
        >
          <MenuItem id="account-settings" onAction={() => store.openSettings("account")}>
            Account settings
          </MenuItem>
          <MenuItem id="sign-out" onAction={() => void store.signOut()}>
            Sign out
          </MenuItem>
        </Menu>
      </div>
    </Sidebar>
  );
}
